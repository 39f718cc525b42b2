/*
 * Gives a system error as its message followed by its number, such as "No such file or directory
 * (os error 2)".
 */
#include <velmora/commands/transfer/os_error_text.hpp>

namespace velmora::commands {

std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace velmora::commands
