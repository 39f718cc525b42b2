#include <sched.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>
#include <velmora/mount/mount_runtime.hpp>

namespace velmora::mount {
namespace {

// A thread for every two cores the process may run on, and never fewer than two: sealing and
// rebuilding chunks spread over them, while the other cores are left to the drive's callback
// threads, the kernel and the programs reading and writing (on eight cores, a thread for each
// core made sequential writes a third slower than four threads did, and reads no faster).
int runtime_threads() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
    return std::max(kMinMountRuntimeThreads, cores / 2);
}

// Never destroyed: drives, workers and the unmounts at exit may still use it while static
// objects go away.
struct MountRuntime {
    explicit MountRuntime(int thread_count) : context(thread_count) {}

    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running =
        boost::asio::make_work_guard(context);
    std::vector<std::thread> threads;
};

MountRuntime* build_runtime() {
    try {
        const int thread_count = runtime_threads();
        auto* runtime = new MountRuntime(thread_count);
        for (int i = 0; i < thread_count; ++i) {
            runtime->threads.emplace_back([runtime] { runtime->context.run(); });
        }
        return runtime;
    } catch (const std::exception& cause) {
        std::fprintf(stderr, "runtime del mount: %s\n", cause.what());
        std::abort();
    }
}

}  // namespace

boost::asio::io_context& mount_runtime() {
    static MountRuntime* const runtime = build_runtime();
    return runtime->context;
}

}  // namespace velmora::mount
