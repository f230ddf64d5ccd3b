#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tq80 {

// A synchronous event: raise() runs every listener, in the order they were
// connected, before it returns. A listener may connect or disconnect listeners
// (itself included) while the event is being raised; a listener disconnected
// during a raise is not called afterwards in that raise, and one connected
// during a raise is first called by the next raise.
template <typename... Args> class Event {
public:
    using Handler = std::function<void(Args...)>;
    using Id = std::uint64_t;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    Id connect(Handler handler) {
        const Id id = ++lastId_;
        slots_.push_back({id, std::make_shared<Handler>(std::move(handler))});
        return id;
    }

    void disconnect(Id id) {
        std::erase_if(slots_, [id](const Slot& s) { return s.id == id; });
    }

    bool empty() const { return slots_.empty(); }
    std::size_t size() const { return slots_.size(); }

    void raise(Args... args) {
        // The snapshot keeps every handler alive while it runs, even if it is
        // disconnected (or its owner destroyed) from inside the raise.
        const std::vector<Slot> snapshot = slots_;
        for (const Slot& slot : snapshot) {
            if (!connected(slot.id)) {
                continue;
            }
            (*slot.handler)(std::forward<Args>(args)...);
        }
    }

private:
    struct Slot {
        Id id;
        std::shared_ptr<Handler> handler;
    };

    bool connected(Id id) const {
        for (const Slot& s : slots_) {
            if (s.id == id) {
                return true;
            }
        }
        return false;
    }

    std::vector<Slot> slots_;
    Id lastId_ = 0;
};

// Disconnects its listener when it goes out of scope.
class ScopedConnection {
public:
    ScopedConnection() = default;
    template <typename... Args>
    ScopedConnection(Event<Args...>& event, typename Event<Args...>::Id id)
        : disconnect_([&event, id] { event.disconnect(id); }) {}
    ScopedConnection(ScopedConnection&& other) noexcept
        : disconnect_(std::exchange(other.disconnect_, nullptr)) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            reset();
            disconnect_ = std::exchange(other.disconnect_, nullptr);
        }
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ~ScopedConnection() { reset(); }

    void reset() {
        if (disconnect_) {
            std::exchange(disconnect_, nullptr)();
        }
    }

private:
    std::function<void()> disconnect_;
};

} // namespace tq80
