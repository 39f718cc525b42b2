#include "recorded_flushes.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace {
std::mutex gate_mutex;
std::condition_variable gate_changed;
bool armed = false;
bool entered = false;
bool released = false;
std::set<ino_t> flushed;
}  // namespace

extern "C" int fsync(int fd) {
    std::unique_lock lock(gate_mutex);
    if (armed) {
        armed = false;
        entered = true;
        gate_changed.notify_all();
        gate_changed.wait(lock, [] { return released; });
    }
    lock.unlock();
    const int answer = static_cast<int>(::syscall(SYS_fsync, fd));
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        lock.lock();
        flushed.insert(info.st_ino);
    }
    return answer;
}

namespace velmora::storage::recorded_flushes {

void forget() {
    std::lock_guard lock(gate_mutex);
    flushed.clear();
}

bool took(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && took_inode(info.st_ino);
}

bool took_inode(ino_t inode) {
    std::lock_guard lock(gate_mutex);
    return flushed.contains(inode);
}

void hold_next() {
    std::lock_guard lock(gate_mutex);
    armed = true;
}

void wait_until_held() {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [] { return entered; });
}

void release_held() {
    {
        std::lock_guard lock(gate_mutex);
        released = true;
    }
    gate_changed.notify_all();
}

}  // namespace velmora::storage::recorded_flushes
