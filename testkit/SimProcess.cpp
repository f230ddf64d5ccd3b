#include "testkit/SimProcess.h"

namespace tq80::testkit {

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& args, Link link,
                       ErrorOutput err, std::chrono::milliseconds startWithin) {
    std::vector<std::string> all;
    if (link == Link::InOwnFolder) {
        folder_ = std::make_unique<TempDir>();
        link_ = folder_->file("line");
        all = {"--link", link_};
    }
    all.insert(all.end(), args.begin(), args.end());
    process_ = std::make_unique<Process>(program, all, EnvironmentChanges{}, err);
    // The first line is where it serves; a link exists by then.
    path_ = process_->readLine(static_cast<int>(startWithin.count()));
}

SimProcess::~SimProcess() {
    // Before the folder goes: the simulator removes its link as it ends.
    process_->stop();
}

std::string SimProcess::file(const std::string& name) const {
    return folder_ ? folder_->file(name) : std::string();
}

} // namespace tq80::testkit
