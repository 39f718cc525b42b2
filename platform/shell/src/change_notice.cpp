#include <algorithm>
#include <velmora/shell/change_notice.hpp>

namespace velmora::shell {
namespace {

// The live recorders; guarded by recorders_mutex().
std::vector<ChangeNoticeRecorder*>& recorders() {
    static std::vector<ChangeNoticeRecorder*> list;
    return list;
}

std::mutex& recorders_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void change_notify(ChangeEvent event, std::uint32_t flags, std::u16string_view path) {
    const ChangeNotice notice{event, flags, std::u16string(path)};
    std::lock_guard lock(recorders_mutex());
    for (ChangeNoticeRecorder* recorder : recorders()) {
        std::lock_guard own(recorder->mutex_);
        recorder->notices_.push_back(notice);
    }
}

ChangeNoticeRecorder::ChangeNoticeRecorder() {
    std::lock_guard lock(recorders_mutex());
    recorders().push_back(this);
}

ChangeNoticeRecorder::~ChangeNoticeRecorder() {
    std::lock_guard lock(recorders_mutex());
    std::erase(recorders(), this);
}

std::vector<ChangeNotice> ChangeNoticeRecorder::notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
}

}  // namespace velmora::shell
