#include <boost/asio/executor_work_guard.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>
#include <velmora/mount/mount_runtime.hpp>

namespace velmora::mount {
namespace {

// Never destroyed: drives, workers and the unmounts at exit may still use it while static
// objects go away.
struct MountRuntime {
    boost::asio::io_context context{kMountRuntimeThreads};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running =
        boost::asio::make_work_guard(context);
    std::vector<std::thread> threads;
};

MountRuntime* build_runtime() {
    try {
        auto* runtime = new MountRuntime;
        for (int i = 0; i < kMountRuntimeThreads; ++i) {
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
