/*
 * Holds a directory listing and hands it out in packed portions. A filler calls acquire(), then
 * fill() per entry, then release() on the same thread, with the lock held throughout; readers
 * share the lock.
 */
#include <algorithm>
#include <cassert>
#include <mutex>
#include <velmora/winfsp/directory_buffer.hpp>

namespace velmora::winfsp {

bool DirectoryBuffer::acquire(bool reset) {
    mutex_.lock();
    if (filled_ && !reset) {
        mutex_.unlock();
        return false;
    }
    entries_.clear();
    packed_size_ = 0;
    filled_ = false;
    return true;  // still locked: release() unlocks
}

bool DirectoryBuffer::fill(const DirInfo& entry) {
    assert(entry.file_name.size() <= kMaxFileNameLength);
    const std::size_t size = packed_dir_info_size(entry);
    // Capacity counts packed sizes, padding included.
    if (packed_size_ + size > capacity_) {
        return false;
    }
    entries_.push_back(entry);
    packed_size_ += size;
    return true;
}

void DirectoryBuffer::release() {
    // read() finds its marker by binary search and needs this order.
    std::ranges::sort(entries_, {}, &DirInfo::file_name);
    filled_ = true;
    mutex_.unlock();
}

std::uint32_t DirectoryBuffer::read(std::optional<std::u16string_view> marker,
                                    std::span<std::uint8_t> out) const {
    std::shared_lock lock(mutex_);
    auto next = entries_.begin();
    if (marker) {
        // The marker itself need not exist any more: with a, c and d held, marker "b" resumes at
        // c.
        next = std::ranges::upper_bound(entries_, *marker, {}, [](const DirInfo& entry) {
            return std::u16string_view(entry.file_name);
        });
    }
    std::size_t written = 0;
    for (; next != entries_.end(); ++next) {
        const std::size_t size = pack_dir_info(*next, out.subspan(written));
        if (size == 0) {
            break;
        }
        written += size;
    }
    return static_cast<std::uint32_t>(written);
}

}  // namespace velmora::winfsp
