#pragma once
// Ending the process on a fault of a fixed precondition (no random source, a cipher that
// refuses to work): there is no sane way to go on.

#include <string_view>

namespace velmora::crypto {

[[noreturn]] void die(std::string_view message);

}  // namespace velmora::crypto
