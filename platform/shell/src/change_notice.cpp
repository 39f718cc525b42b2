#include <algorithm>
#include <velmora/shell/change_notice.hpp>

namespace velmora::shell {
namespace {

// The live recorders; guarded by notice_recorders_mutex().
std::vector<ChangeNoticeRecorder*>& notice_recorders() {
    static std::vector<ChangeNoticeRecorder*> list;
    return list;
}

std::mutex& notice_recorders_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void change_notify(ChangeEvent event, std::uint32_t flags, std::u16string_view path) {
    const ChangeNotice notice{event, flags, std::u16string(path)};
    std::lock_guard lock(notice_recorders_mutex());
    for (ChangeNoticeRecorder* recorder : notice_recorders()) {
        std::lock_guard own(recorder->mutex_);
        recorder->notices_.push_back(notice);
    }
}

ChangeNoticeRecorder::ChangeNoticeRecorder() {
    std::lock_guard lock(notice_recorders_mutex());
    notice_recorders().push_back(this);
}

ChangeNoticeRecorder::~ChangeNoticeRecorder() {
    std::lock_guard lock(notice_recorders_mutex());
    std::erase(notice_recorders(), this);
}

std::vector<ChangeNotice> ChangeNoticeRecorder::notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
}

}  // namespace velmora::shell
