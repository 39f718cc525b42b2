#pragma once
// build_context: the application context the program carries: its identity, the window "main",
// the content-security policy every asset is served with (the scripts' hashes added to its
// script-src), the 150 x 150 tray picture and the page's eight files as the build compressed
// them. Nothing is decoded or read from disk. An error is fatal to start-up.
//
// build_context_on_own_thread runs it on a named thread with an 8 MiB stack and waits for it;
// the process ends with code 101 when that thread cannot start or the context fails.

#include <expected>
#include <string>
#include <velmora/desktop/context.hpp>

namespace velmora::app {

inline constexpr const char* kVersion = "0.50.9";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

[[nodiscard]] std::expected<desktop::Context, std::string> build_context();

[[nodiscard]] desktop::Context build_context_on_own_thread();

// The built-in tray picture (150 x 150) and window picture (256 x 256).
[[nodiscard]] const desktop::Image& builtin_icon();
[[nodiscard]] const desktop::Image& builtin_window_icon();

}  // namespace velmora::app
