#pragma once
// The error of a package reading or writing: the core error's free-text kind, whose display is
// the text alone (a fixed Italian text, or the system's or the decoder's text).

#include <string>
#include <velmora/state/core_error.hpp>

namespace velmora::transfer {

[[nodiscard]] inline state::CoreError package_error(std::string text) {
    return state::CoreError::other(std::move(text));
}

}  // namespace velmora::transfer
