#pragma once

#include <map>
#include <memory>

namespace tq80 {

// A serial library's state of each port it has been asked about, by port
// number, made on first use and kept until the library goes. Port may be a
// type that only the library's own source file completes.
template <class Port> class PortSlots {
public:
    // The port's state, made now if it has none yet.
    Port& slot(int port) {
        std::unique_ptr<Port>& p = slots_[port];
        if (!p) {
            p = std::make_unique<Port>();
        }
        return *p;
    }
    // The port's state, or nullptr when it has none.
    Port* find(int port) const {
        const auto found = slots_.find(port);
        return found == slots_.end() ? nullptr : found->second.get();
    }
    // The state of a port known to have one.
    Port& at(int port) const { return *slots_.at(port); }
    template <class F> void forEach(F f) {
        for (auto& [number, p] : slots_) {
            f(*p);
        }
    }

private:
    std::map<int, std::unique_ptr<Port>> slots_;
};

} // namespace tq80
