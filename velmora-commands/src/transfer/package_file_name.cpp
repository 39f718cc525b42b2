/*
 * Turns a disk's name into a file name without extension that Windows accepts too. The name is
 * sanitised, stripped at both ends, replaced by "disco" if nothing is left, and given a leading
 * "_" if it would name a device.
 */
#include <algorithm>
#include <array>
#include <velmora/app/command_texts.hpp>
#include <velmora/commands/transfer/package_file_name.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

// Upper case only, because is_reserved_device_name raises its argument to upper case before
// comparing.
constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// Windows drops a name's trailing dots and blanks, so none may be left: dots and white space
// such as a no-break space may take turns at the end.
std::string_view without_trailing_dots_and_white_space(std::string_view text) {
    // Repeats until a pass removes nothing; starting one above the size ensures a first pass. "a.
    // ." loses its dot, then its blank, and "a" ends the loop. For text made of dots alone, npos +
    // 1 is 0 and leaves it empty.
    for (std::size_t before = text.size() + 1; text.size() != before;) {
        before = text.size();
        text = state::trim_trailing_white_space(text.substr(0, text.find_last_not_of('.') + 1));
    }
    return text;
}

bool is_reserved_device_name(std::string_view stem) {
    std::string upper(stem);
    // Raises ASCII letters only, independently of the locale.
    std::ranges::transform(upper, upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return std::ranges::find(kReservedDeviceNames, upper) != kReservedDeviceNames.end();
}

}  // namespace

std::string package_file_name(std::string_view disk_name) {
    // Kept in a local because `name` and `stem` below are views into it.
    const std::string sanitized = app::sanitize_file_name(disk_name);
    const std::string_view name =
        without_trailing_dots_and_white_space(state::trim_white_space(sanitized));
    if (name.empty()) return "disco";
    // Windows reserves a device name whatever extension follows, so the part before the first dot
    // decides: "nul.txt" has the stem "nul" and becomes "_nul.txt".
    const std::string_view stem = name.substr(0, name.find('.'));
    std::string file_name;
    if (!stem.empty() && is_reserved_device_name(stem)) file_name = "_";
    file_name += name;
    return file_name;
}

}  // namespace velmora::commands
