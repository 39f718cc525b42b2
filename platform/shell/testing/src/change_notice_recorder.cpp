/*
 * Sinks add to a record held by a shared pointer, and readers get a copy of it; both take its
 * mutex.
 */
#include <mutex>
#include <velmora/shell/testing/change_notice_recorder.hpp>

namespace velmora::shell::testing {

struct ChangeNoticeRecorder::Record {
    std::mutex mutex;
    std::vector<ChangeNotice> notices;  // guarded by mutex
};

ChangeNoticeRecorder::ChangeNoticeRecorder() : record_(std::make_shared<Record>()) {}

ChangeNoticeSink ChangeNoticeRecorder::sink() const {
    return [record = record_](ChangeEvent event, std::uint32_t flags, std::u16string_view path) {
        std::lock_guard lock(record->mutex);
        // The path is only a view of the caller's text, so the record keeps its own copy.
        record->notices.push_back({event, flags, std::u16string(path)});
    };
}

std::vector<ChangeNotice> ChangeNoticeRecorder::notices() const {
    std::lock_guard lock(record_->mutex);
    // Copied while the lock is held; later notices do not change the answer.
    return record_->notices;
}

}  // namespace velmora::shell::testing
