#pragma once
// CatalogLock: the one lock of a space under which its catalog and its sizes record are read,
// changed and written back, so two changes never start from the same old record and lose each
// other. The space owns it; update_disk_catalog and save_disk_sizes take it.
//
// An asynchronous mutex for coroutines: a task that waits for it is suspended, never blocks its
// thread, and waiters get it in the order they asked. It may be taken and released on any
// thread. It is not reentrant: a holder that asks again waits for ever. The wait cannot be
// interrupted by the task's cancellation, since a holder only runs a few record operations.

#include <memory>
#include <velmora/types/task.hpp>

namespace velmora::state {

class CatalogLock {
  public:
    // Holds the lock until destroyed; move-only.
    class Guard {
      public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

      private:
        friend class CatalogLock;
        explicit Guard(CatalogLock* lock) : lock_(lock) {}
        void release() noexcept;

        CatalogLock* lock_;
    };

    CatalogLock();
    ~CatalogLock();
    CatalogLock(const CatalogLock&) = delete;
    CatalogLock& operator=(const CatalogLock&) = delete;

    [[nodiscard]] Task<Guard> acquire();

  private:
    struct Slot;
    std::unique_ptr<Slot> slot_;
};

}  // namespace velmora::state
