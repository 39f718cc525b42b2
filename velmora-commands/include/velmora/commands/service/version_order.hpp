#pragma once
// Version texts as the update check reads them: parse_version trims the whole text of white
// space (Unicode), splits it at every "." and reads the first three parts as major, minor and
// patch (a missing part is 0, later parts are ignored). Each part, trimmed of white space, is a
// decimal 64-bit number with at most one leading "+"; digits followed by "-" or "+" and a tag
// ("0-beta", "10-rc1", "3+build") read as those digits, so a release candidate sorts with its
// release. Anything else (empty, a lone sign, a "-" in front, a letter, more than 64 bits) is 0,
// never an error. compare_versions orders two texts by major, then minor, then patch.
//
// Pure; any thread.

#include <compare>
#include <cstdint>
#include <string_view>

namespace velmora::commands {

struct VersionNumbers {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    auto operator<=>(const VersionNumbers&) const = default;
};

[[nodiscard]] VersionNumbers parse_version(std::string_view text);

[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace velmora::commands
