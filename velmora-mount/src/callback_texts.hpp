#pragma once
// The texts the drive's callbacks work with: WinFsp names as disk paths, and the access mask
// as the traces print it. Pure.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::mount {

// "\" -> "/", "\Docs\a.txt" -> "/Docs/a.txt": UTF-8 with unpaired surrogates as U+FFFD, every
// "\" a "/", the empty name the root. No case folding, no trimming.
[[nodiscard]] std::string winfsp_path_to_utf8(std::u16string_view file_name);

// 0x12019F -> "0x12019f[read|WRITE|APPEND|write_ea|write_attr]"; 0 -> "0x0[]".
[[nodiscard]] std::string access_mask_text(std::uint32_t mask);

// An access mask handed to a trace, which spells it out only when the line is written.
struct AccessMask {
    std::uint32_t bits = 0;
};

// A handle as the traces print it: "Some(7)" or "None".
[[nodiscard]] std::string handle_text(std::optional<std::uint64_t> handle);

}  // namespace velmora::mount

template <>
struct fmt::formatter<velmora::mount::AccessMask> : fmt::formatter<std::string> {
    auto format(velmora::mount::AccessMask mask, format_context& context) const {
        return fmt::formatter<std::string>::format(velmora::mount::access_mask_text(mask.bits),
                                                   context);
    }
};
