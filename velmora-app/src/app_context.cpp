/*
 * Builds the desktop context from the embedded files: the main window, the icon, the content
 * security policy and the web assets, whose bytes stay brotli-compressed as they are copied in.
 * build_context does the work on whichever thread calls it, while build_context_on_own_thread runs
 * it on a thread with a stack of a chosen size, waits for it, and ends the process with code 101
 * if the thread or the context fails.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <velmora/app/app_context.hpp>

#include "embedded_files.hpp"

namespace velmora::app {
namespace {

// 8 << 20 is 8 MiB; the message for a failed thread start spells the size out, so the two change
// together.
constexpr std::size_t kContextStackBytes = 8 << 20;

std::string content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    if (path.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

desktop::Image picture(EmbeddedPicture embedded) {
    // Four bytes per pixel: a side of 32 gives 32 * 32 * 4 = 4096 bytes. Widening the first factor
    // makes the whole product a size_t.
    const std::size_t size = std::size_t{embedded.side} * embedded.side * 4;
    return {{embedded.rgba, embedded.rgba + size}, embedded.side, embedded.side};
}

// The policy with the embedded scripts' hashes added to its script-src directive.
std::string policy_with_script_hashes() {
    std::string policy = kContentSecurityPolicy;
    constexpr std::string_view kScripts = "script-src 'self'";
    std::string hashes;
    for (const std::string_view source : embedded_script_sources()) {
        hashes += ' ';
        hashes += source;
    }
    // The hashes go straight after 'self', each led by its own space, so they stay inside the
    // directive. The policy constant must contain the kScripts text word for word, because the
    // insertion point is derived from where it is found.
    policy.insert(policy.find(kScripts) + kScripts.size(), hashes);
    return policy;
}

struct ContextJob {
    // Starts as an error, so a context counts as built only once the thread has stored one.
    std::expected<desktop::Context, std::string> result = std::unexpected(std::string());
};

void* run_context_job(void* job) {
    static_cast<ContextJob*>(job)->result = build_context();
    return nullptr;
}

}  // namespace

const desktop::Image& builtin_icon() {
    static const desktop::Image icon = picture(embedded_tray_icon());
    return icon;
}

const desktop::Image& builtin_window_icon() {
    static const desktop::Image icon = picture(embedded_window_icon());
    return icon;
}

std::expected<desktop::Context, std::string> build_context() {
    desktop::Context context;
    context.identifier = "it.velmora.app";
    context.product_name = "Velmora";
    context.version = kVersion;
    context.windows = {{"main", "Velmora", 980, 660, 720, 480}};
    context.content_security_policy = policy_with_script_hashes();
    context.icon = builtin_icon();
    for (const EmbeddedFile& file : embedded_files()) {
        context.assets.push_back(
            {std::string(file.path), content_type(file.path),
             std::string(reinterpret_cast<const char*>(file.brotli.data()), file.brotli.size())});
    }
    return context;
}

desktop::Context build_context_on_own_thread() {
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackBytes);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, run_context_job, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        std::fputs("velmora: unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    // Linux allows thread names of 15 characters plus the terminator, and this one has exactly 15.
    pthread_setname_np(thread, "velmora-context");
    // The thread writes into job, which lives in this stack frame, so it must have ended before
    // job is read or goes out of scope.
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "velmora: generated application context failed during creation: %s\n",
                     job.result.error().c_str());
        std::exit(101);
    }
    return std::move(*job.result);
}

}  // namespace velmora::app
