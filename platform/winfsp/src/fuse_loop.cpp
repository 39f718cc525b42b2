#include "fuse_loop.hpp"

#include <fuse_lowlevel.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "fuse_read_answer.hpp"

namespace velmora::winfsp::detail {
namespace {

// The threads of one connection. One more starts whenever a thread takes a request while none
// is left waiting for the next, up to kLoopThreads, as libfuse's own loop does.
class LoopThreads {
  public:
    LoopThreads(FuseHost& host, fuse_session* session) : host_(host), session_(session) {}

    // Serves on the calling thread; returns once every thread is done.
    void run() {
        serve();
        for (std::size_t joined = 0;; ++joined) {
            std::thread next;
            {
                std::lock_guard lock(mutex_);
                if (joined == started_.size()) return;
                next = std::move(started_[joined]);
            }
            next.join();
        }
    }

  private:
    void serve() {
        const int device = fuse_session_fd(session_);
        fuse_buf request{};
        while (!fuse_session_exited(session_)) {
            start_waiting();
            const int got = fuse_session_receive_buf(session_, &request);
            stop_waiting(got > 0);
            if (got == -EINTR) {
                continue;
            }
            // 0: the connection has ended.
            if (got <= 0) {
                if (got < 0) fuse_session_exit(session_);
                break;
            }
            // A large write stays in libfuse's pipe, and only a write is that large.
            const bool in_memory = (request.flags & FUSE_BUF_IS_FD) == 0;
            if (!in_memory ||
                !answer_if_read(host_, device,
                                {static_cast<const std::uint8_t*>(request.mem), request.size})) {
                fuse_session_process_buf(session_, &request);
            }
        }
        std::free(request.mem);
    }

    void start_waiting() {
        std::lock_guard lock(mutex_);
        ++waiting_;
    }

    void stop_waiting(bool took_request) {
        std::lock_guard lock(mutex_);
        --waiting_;
        if (took_request && waiting_ == 0 && started_.size() + 1 < kLoopThreads) {
            started_.emplace_back([this] { serve(); });
        }
    }

    FuseHost& host_;
    fuse_session* const session_;
    std::mutex mutex_;
    std::vector<std::thread> started_;  // every thread but the caller's
    int waiting_ = 0;
};

}  // namespace

void serve_connection(FuseHost& host, fuse_session* session) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    LoopThreads(host, session).run();
}

}  // namespace velmora::winfsp::detail
