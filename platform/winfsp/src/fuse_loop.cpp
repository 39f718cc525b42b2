#include "fuse_loop.hpp"

#include <fuse_lowlevel.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <thread>
#include <vector>

#include "fuse_read_answer.hpp"

namespace velmora::winfsp::detail {
namespace {

void serve_requests(FuseHost& host, fuse_session* session) {
    const int device = fuse_session_fd(session);
    fuse_buf request{};
    while (!fuse_session_exited(session)) {
        const int got = fuse_session_receive_buf(session, &request);
        if (got == -EINTR) {
            continue;
        }
        // 0: the connection has ended.
        if (got <= 0) {
            if (got < 0) fuse_session_exit(session);
            break;
        }
        // A large write stays in libfuse's pipe, and only a write is that large.
        const bool in_memory = (request.flags & FUSE_BUF_IS_FD) == 0;
        if (!in_memory ||
            !answer_if_read(host, device,
                            {static_cast<const std::uint8_t*>(request.mem), request.size})) {
            fuse_session_process_buf(session, &request);
        }
    }
    std::free(request.mem);
}

}  // namespace

void serve_connection(FuseHost& host, fuse_session* session) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < kLoopThreads; ++i) {
        helpers.emplace_back([&host, session] { serve_requests(host, session); });
    }
    serve_requests(host, session);
    for (auto& helper : helpers) helper.join();
}

}  // namespace velmora::winfsp::detail
