/*
 * Openers write to a shared record, which also holds how many of the next opens must fail and with
 * what text; one mutex covers both, so each failure is used up once.
 */
#include <mutex>
#include <velmora/shell/testing/default_program_recorder.hpp>

namespace velmora::shell::testing {

struct DefaultProgramRecorder::Record {
    std::mutex mutex;
    std::vector<std::string> targets;  // guarded by mutex
    std::size_t failures_left = 0;     // guarded by mutex
    std::string failure;               // guarded by mutex
};

DefaultProgramRecorder::DefaultProgramRecorder() : record_(std::make_shared<Record>()) {}

DefaultProgramOpener DefaultProgramRecorder::opener() const {
    return [record = record_](std::string_view target) -> std::expected<void, std::string> {
        std::lock_guard lock(record->mutex);
        // Recorded before the outcome is chosen, so failed opens are listed too.
        record->targets.emplace_back(target);
        // After fail_next(2, "x") two opens answer "x" and the third succeeds.
        if (record->failures_left == 0) return {};
        --record->failures_left;
        return std::unexpected(record->failure);
    };
}

std::vector<std::string> DefaultProgramRecorder::targets() const {
    std::lock_guard lock(record_->mutex);
    return record_->targets;
}

void DefaultProgramRecorder::fail_next(std::size_t starts, std::string error) {
    std::lock_guard lock(record_->mutex);
    // Replaces what was left of an earlier call and does not add to it; zero ends the failures.
    record_->failures_left = starts;
    record_->failure = std::move(error);
}

}  // namespace velmora::shell::testing
