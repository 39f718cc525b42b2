#include <algorithm>
#include <optional>
#include <velmora/shell/default_program.hpp>

#include "detached_start.hpp"

namespace velmora::shell {
namespace {

// The live recorders; guarded by program_recorders_mutex().
std::vector<DefaultProgramRecorder*>& program_recorders() {
    static std::vector<DefaultProgramRecorder*> list;
    return list;
}

std::mutex& program_recorders_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::expected<void, std::string> open_with_default_program(std::string_view target) {
    {
        std::lock_guard lock(program_recorders_mutex());
        if (!program_recorders().empty()) {
            std::optional<std::string> failure;
            for (DefaultProgramRecorder* recorder : program_recorders()) {
                std::lock_guard own(recorder->mutex_);
                recorder->targets_.emplace_back(target);
                if (recorder->failures_left_ > 0) {
                    --recorder->failures_left_;
                    failure = recorder->failure_;
                }
            }
            if (failure) return std::unexpected(std::move(*failure));
            return {};
        }
    }
    return start_detached("xdg-open", target);
}

DefaultProgramRecorder::DefaultProgramRecorder() {
    std::lock_guard lock(program_recorders_mutex());
    program_recorders().push_back(this);
}

DefaultProgramRecorder::~DefaultProgramRecorder() {
    std::lock_guard lock(program_recorders_mutex());
    std::erase(program_recorders(), this);
}

std::vector<std::string> DefaultProgramRecorder::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void DefaultProgramRecorder::fail_next(std::size_t starts, std::string error) {
    std::lock_guard lock(mutex_);
    failures_left_ = starts;
    failure_ = std::move(error);
}

}  // namespace velmora::shell
