#pragma once
// The error of a failed read of the compact record encoding. A value type: cheap to copy,
// holds no heap memory; `message()` builds the display text that other layers carry on.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

class EncodingError {
  public:
    enum class Kind : std::uint8_t {
        UnexpectedEnd,   // fewer bytes left than a fixed-width value needs
        LengthPastEnd,   // a text or byte-string count larger than the bytes left
        InvalidUtf8,     // a text whose bytes are not UTF-8
        InvalidBool,     // a bool byte other than 0 or 1
        InvalidTag,      // an optional-value tag other than 0 or 1
        InvalidVariant,  // an enumeration index out of range
    };

    [[nodiscard]] static EncodingError unexpected_end() { return {Kind::UnexpectedEnd, 0, 0}; }
    [[nodiscard]] static EncodingError length_past_end() { return {Kind::LengthPastEnd, 0, 0}; }
    // A sequence starting at byte `start` of the text is invalid; `sequence_length` is how
    // many of its bytes were read before the fault showed (1 to 3).
    [[nodiscard]] static EncodingError invalid_utf8(std::size_t start,
                                                    std::size_t sequence_length) {
        return {Kind::InvalidUtf8, start, sequence_length};
    }
    // The text ends inside a sequence starting at byte `start` that was valid so far.
    [[nodiscard]] static EncodingError incomplete_utf8(std::size_t start) {
        return {Kind::InvalidUtf8, start, kIncomplete};
    }
    [[nodiscard]] static EncodingError invalid_bool(std::uint8_t found) {
        return {Kind::InvalidBool, found, 0};
    }
    [[nodiscard]] static EncodingError invalid_tag(std::uint8_t found) {
        return {Kind::InvalidTag, found, 0};
    }
    [[nodiscard]] static EncodingError invalid_variant(std::uint32_t index,
                                                       std::uint32_t variant_count) {
        return {Kind::InvalidVariant, index, variant_count};
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The display text, e.g. "io error: unexpected end of file".
    [[nodiscard]] std::string message() const;

    bool operator==(const EncodingError&) const = default;

  private:
    static constexpr std::uint64_t kIncomplete = 0;

    EncodingError(Kind kind, std::uint64_t found, std::uint64_t bound)
        : kind_(kind), found_(found), bound_(bound) {}

    Kind kind_;
    std::uint64_t found_;  // the offending byte, tag or index; the start of a UTF-8 fault
    std::uint64_t bound_;  // the variant count; the UTF-8 sequence length
};

}  // namespace velmora
