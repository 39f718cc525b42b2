#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::crypto {

void die(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

}  // namespace velmora::crypto
