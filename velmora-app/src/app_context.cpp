#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <velmora/app/app_context.hpp>
#include <velmora/app/png_image.hpp>

#include "embedded_files.hpp"

namespace velmora::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 << 20;
constexpr std::uint32_t kIconSide = 150;

std::string content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    if (path.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

std::expected<desktop::Image, std::string> decode_icon() {
    for (const EmbeddedFile& file : embedded_files()) {
        if (file.path != "/icons/velmora.png") continue;
        auto icon = decode_png({file.data, file.size});
        if (!icon) return std::unexpected("icona: " + icon.error());
        if (icon->width != kIconSide || icon->height != kIconSide) {
            return std::unexpected(std::string("icona: non 150 x 150"));
        }
        return icon;
    }
    return std::unexpected(std::string("icona assente"));
}

struct ContextJob {
    std::expected<desktop::Context, std::string> result = std::unexpected(std::string());
};

void* run_context_job(void* job) {
    static_cast<ContextJob*>(job)->result = build_context();
    return nullptr;
}

}  // namespace

const desktop::Image& builtin_icon() {
    // The build embeds a good icon; a broken one ends the start at build_context already.
    static const desktop::Image icon = decode_icon().value_or(desktop::Image{});
    return icon;
}

std::expected<desktop::Context, std::string> build_context() {
    auto icon = decode_icon();
    if (!icon) return std::unexpected(icon.error());
    desktop::Context context;
    context.identifier = "it.velmora.app";
    context.product_name = "Velmora";
    context.version = kVersion;
    context.windows = {{"main", "Velmora", 1100, 720}};
    context.content_security_policy = kContentSecurityPolicy;
    context.icon = std::move(*icon);
    for (const EmbeddedFile& file : embedded_files()) {
        context.assets.push_back(
            {std::string(file.path), content_type(file.path),
             std::string(reinterpret_cast<const char*>(file.data), file.size)});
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
    pthread_setname_np(thread, "velmora-context");
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "velmora: generated application context failed during creation: %s\n",
                     job.result.error().c_str());
        std::exit(101);
    }
    return std::move(*job.result);
}

}  // namespace velmora::app
