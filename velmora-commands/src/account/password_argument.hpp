#pragma once
// The password a call carried, moved into locked memory; the argument's own text is wiped.

#include <algorithm>
#include <string>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::commands {

inline crypto::LockedText take_password(std::string& argument) {
    crypto::LockedText password(argument);
    std::ranges::fill(argument, '\0');
    argument.clear();
    return password;
}

}  // namespace velmora::commands
