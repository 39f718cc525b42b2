/*
 * Hands the target to xdg-open as its single argument and passes on the outcome.
 */
#include <velmora/shell/default_program.hpp>

#include "detached_start.hpp"

namespace velmora::shell {

std::expected<void, std::string> open_with_default_program(std::string_view target) {
    return start_detached("xdg-open", target);
}

}  // namespace velmora::shell
