#pragma once
// Drive: a drive letter the user may mount a disk at, "E:" to "Z:", always in upper case. It is
// the only form in which a drive named by the page reaches the drive host and Explorer, so no
// other text (a path, a letter without its colon, a trailing backslash) can. A, B, C and D
// belong to the system and are never offered.
//
// DriveLetter reads one from a command's arguments: a string of one letter E to Z in either
// case followed by ":"; anything else fails the argument with
// "invalid value: string, expected a drive letter E: to Z:" (or the invalid-type reason).

#include <optional>
#include <string>
#include <string_view>
#include <velmora/commands/arguments.hpp>

namespace velmora::commands {

class Drive {
  public:
    [[nodiscard]] static std::optional<Drive> parse(std::string_view text);

    // "X:".
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] char letter() const { return text_[0]; }

    bool operator==(const Drive&) const = default;

  private:
    explicit Drive(char upper_letter) : text_{upper_letter, ':'} {}

    std::string text_;
};

struct DriveLetter {
    using type = Drive;
    static constexpr std::string_view expected = "a drive letter E: to Z:";
    static Read<type> read(JsonCursor& cursor);
};

}  // namespace velmora::commands
