/*
 * Turns what WinFsp hands the drive's callbacks into strings, names as disk paths and masks and
 * handles as trace text, keeping no state between calls.
 */
#include "callback_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <velmora/winfsp/utf16.hpp>

namespace velmora::mount {
namespace {

// Names print in this order; a bit not listed, such as 0x80 in 0x12019f, shows only in the
// hexadecimal number.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 9> kMaskNames = {{
    {0x1, "read"},
    {0x2, "WRITE"},
    {0x4, "APPEND"},
    {0x10, "write_ea"},
    {0x100, "write_attr"},
    {0x10000, "delete"},
    {0x40000000, "GENERIC_WRITE"},
    {0x10000000, "GENERIC_ALL"},
    {0x2000000, "MAXIMUM_ALLOWED"},
}};

}  // namespace

std::string winfsp_path_to_utf8(std::u16string_view file_name) {
    std::string path = winfsp::utf8_from_utf16(file_name);
    // Bytewise is enough: UTF-8 never uses the backslash byte inside a longer sequence.
    std::ranges::replace(path, '\\', '/');
    return path.empty() ? "/" : path;
}

std::string access_mask_text(std::uint32_t mask) {
    std::string names;
    for (const auto& [bit, name] : kMaskNames) {
        if ((mask & bit) == 0) continue;
        if (!names.empty()) names += '|';
        names += name;
    }
    return fmt::format("{:#x}[{}]", mask, names);
}

std::string handle_text(std::optional<std::uint64_t> handle) {
    return handle ? fmt::format("Some({})", *handle) : "None";
}

}  // namespace velmora::mount
