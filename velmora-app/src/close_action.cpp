/*
 * Reduces the configured close action to one of three known words. Surrounding blanks are dropped
 * but case counts, so " quit " gives "quit", while "Quit", an empty text or an unknown word falls
 * back to "keep".
 */
#include <array>
#include <string_view>
#include <velmora/app/close_action.hpp>

namespace velmora::app {
namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string close_action(const Config& config) {
    constexpr std::array<std::string_view, 3> known = {"keep", "lock", "quit"};
    const std::string_view action = trimmed(config.close_action);
    for (std::string_view word : known)
        if (action == word) return std::string(word);
    return "keep";
}

}  // namespace velmora::app
