#pragma once
// Locked<T>: a value behind its own plain mutex, reached only through with(), which holds the
// lock for the length of one look-up or update. For the tables of AppState, each locked alone.

#include <mutex>
#include <utility>

namespace velmora::app {

template <class T>
class Locked {
  public:
    template <class F>
    decltype(auto) with(F&& use) {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(use)(value_);
    }

  private:
    std::mutex mutex_;
    T value_{};  // guarded by mutex_
};

}  // namespace velmora::app
