#pragma once
// build_context: the application context the program carries: its identity, the window "main",
// the content-security policy every asset is served with, the 150 x 150 icon decoded to RGBA and
// the embedded dist/ assets. Fails only if what the build embedded is broken (the icon does not
// decode to 150 x 150), which start-up treats as fatal.
//
// build_context_on_own_thread runs it on a named thread with an 8 MiB stack and waits for it;
// the process ends with code 101 when that thread cannot start or the context fails.

#include <expected>
#include <string>
#include <velmora/desktop/context.hpp>

namespace velmora::app {

inline constexpr const char* kVersion = "0.50.9";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

[[nodiscard]] std::expected<desktop::Context, std::string> build_context();

[[nodiscard]] desktop::Context build_context_on_own_thread();

// The built-in window and tray picture.
[[nodiscard]] const desktop::Image& builtin_icon();

}  // namespace velmora::app
