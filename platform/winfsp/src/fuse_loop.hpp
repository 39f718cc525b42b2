#pragma once
// The loop of a drive's connection: threads that each take one request at a time from the
// device, answer READs themselves (fuse_read_answer.hpp) and hand every other request to
// libfuse, which answers it through the operation table (fuse_operations.hpp). Signals are
// blocked in them, so that the process takes its signals elsewhere.

struct fuse_session;

namespace velmora::winfsp::detail {

class FuseHost;

// How many requests are answered at once: libfuse's own loop starts as many at most.
inline constexpr unsigned kLoopThreads = 10;

// Serves the connection on the calling thread and up to kLoopThreads - 1 more, each started
// when a request is taken while no thread is left waiting for the next; returns once the
// connection has ended (the drive unmounted, or the connection aborted) and every thread is done.
void serve_connection(FuseHost& host, fuse_session* session);

}  // namespace velmora::winfsp::detail
