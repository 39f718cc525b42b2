/*
 * Compares names by lower-cased characters and lists the spellings that lower to a given ASCII
 * character. A cursor decodes UTF-8 and yields one lowered character at a time, looking non-ASCII
 * characters up in a range table, and the comparison walks two cursors in step after a fast pass
 * over the common ASCII start. The spelling lists are built from the same table and kept for later
 * calls, so both answers rest on the same data.
 */
#include "lower_case.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::state {

namespace {

// Covers first, first + stride and so on up to last, each lowered by adding the signed offset.
// With a stride of 2 only every other character is mapped, which suits blocks where capital and
// small letters alternate.
struct LowerCaseRange {
    char32_t first;
    char32_t last;
    std::int32_t offset;
    std::uint32_t stride;
};

// The entries must be in ascending order of first and must not overlap, because lower_case_of does
// a binary search and looks at one range only. A stride of zero would divide by zero there.
constexpr std::array kLowerCaseRanges = std::to_array<LowerCaseRange>({
#include "lower_case_table.inc"
});

constexpr char32_t kCapitalIWithDot = 0x130;
constexpr char32_t kCombiningDotAbove = 0x307;
// Undecodable bytes map above the last code point, so they never equal a character.
constexpr char32_t kInvalidByteBase = 0x110000;

char32_t lower_case_of(char32_t character) {
    // Finds the first range that begins after the character, so the one before it is the only
    // range that can contain it.
    const auto after =
        std::ranges::upper_bound(kLowerCaseRanges, character, {}, &LowerCaseRange::first);
    if (after == kLowerCaseRanges.begin()) {
        return character;
    }
    const LowerCaseRange& range = *(after - 1);
    if (character > range.last || (character - range.first) % range.stride != 0) {
        return character;
    }
    // The sum is done in a signed 64-bit type because offsets can be negative: the Kelvin sign
    // U+212A reaches k, U+006B, by adding -8383.
    return static_cast<char32_t>(static_cast<std::int64_t>(character) + range.offset);
}

char32_t ascii_lower(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') ? char32_t{byte} + 32 : char32_t{byte};
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

struct SequenceStart {
    std::size_t length;
    char32_t bits;
    char32_t minimum;  // below it the sequence is an overlong form
};

// Returns nothing for a byte that cannot begin a multi-byte sequence: a continuation byte, or 0xF8
// and above. ASCII bytes do not get here, since the cursor handles them first.
std::optional<SequenceStart> sequence_start(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return SequenceStart{2, char32_t{lead} & 0x1Fu, 0x80};
    if ((lead & 0xF0) == 0xE0) return SequenceStart{3, char32_t{lead} & 0x0Fu, 0x800};
    if ((lead & 0xF8) == 0xF0) return SequenceStart{4, char32_t{lead} & 0x07u, 0x10000};
    return std::nullopt;
}

// Reads the multi-byte character at `text[pos]`, advancing `pos`; strict UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF), anything else is one invalid byte.
char32_t decode_at(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::optional<SequenceStart> start = sequence_start(lead);
    if (!start || pos + start->length > text.size()) {
        // Only one byte is consumed on any failure, so the bytes after it are decoded afresh and a
        // valid character behind a broken lead is still found. A lead 0xFF yields 0x1100FF.
        ++pos;
        return kInvalidByteBase + lead;
    }
    char32_t value = start->bits;
    for (std::size_t i = 1; i < start->length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(byte)) {
            ++pos;
            return kInvalidByteBase + lead;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3, and (3 << 6) | 0x29 gives
        // 0xE9.
        value = (value << 6) | (byte & 0x3Fu);
    }
    // The bytes C0 80, for example, decode to 0, which is below the two-byte minimum of 0x80, so
    // they count as invalid and do not pass for a NUL.
    if (value < start->minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return kInvalidByteBase + lead;
    }
    pos += start->length;
    return value;
}

// The lower-cased characters of a text, one at a time.
class LowerCaseCursor {
  public:
    explicit LowerCaseCursor(std::string_view text) : text_(text) {}

    std::optional<char32_t> next() {
        if (pending_) {
            return std::exchange(pending_, std::nullopt);
        }
        if (pos_ == text_.size()) {
            return std::nullopt;
        }
        const auto byte = static_cast<unsigned char>(text_[pos_]);
        if (byte < 0x80) {
            ++pos_;
            return ascii_lower(byte);
        }
        const char32_t character = decode_at(text_, pos_);
        if (character == kCapitalIWithDot) {
            // This character lowers to two, so the second waits in pending_ and the next call
            // returns it before reading more text.
            pending_ = kCombiningDotAbove;
            return U'i';
        }
        return lower_case_of(character);
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<char32_t> pending_;
};

// Expects a character of at least 0x80; an ASCII one would come out as an overlong two-byte form.
// The only caller starts its loop at 0x80.
std::string utf8_of(char32_t character) {
    std::string bytes;
    if (character < 0x800) {
        bytes += static_cast<char>(0xC0 | (character >> 6));
    } else if (character < 0x10000) {
        bytes += static_cast<char>(0xE0 | (character >> 12));
        bytes += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (character >> 18));
        bytes += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    }
    bytes += static_cast<char>(0x80 | (character & 0x3F));
    return bytes;
}

// For each lower-cased ASCII character, its spellings: from the table, so that a new table
// brings its new characters along.
using SpellingTable = std::array<std::vector<std::string>, 0x80>;

SpellingTable build_spelling_table() {
    SpellingTable table;
    for (unsigned char byte = 0; byte < 0x80; ++byte) {
        table[ascii_lower(byte)].emplace_back(1, static_cast<char>(byte));
    }
    for (const LowerCaseRange& range : kLowerCaseRanges) {
        // Starting at 0x80 avoids listing the ASCII characters twice, since the loop above added
        // them. The stride is still counted from range.first, so the clamped start does not shift
        // which characters match.
        for (char32_t character = std::max<char32_t>(range.first, 0x80); character <= range.last;
             ++character) {
            if ((character - range.first) % range.stride != 0) continue;
            const char32_t lowered = lower_case_of(character);
            if (lowered < 0x80) table[lowered].push_back(utf8_of(character));
        }
    }
    // std::string compares its bytes as unsigned, so multi-byte spellings sort after the ASCII
    // ones: K, then k, then the Kelvin sign.
    for (auto& spellings : table) std::ranges::sort(spellings);
    return table;
}

}  // namespace

std::span<const std::string> ascii_spellings(char ascii) {
    // Built once, on the first call, with thread-safe initialisation; the returned spans stay
    // valid because the table never changes afterwards.
    static const SpellingTable table = build_spelling_table();
    // Only lower-cased slots are filled, so the index is lowered first. The mask keeps it below
    // 128 even for a byte outside ASCII.
    return table[ascii_lower(static_cast<unsigned char>(ascii) & 0x7F)];
}

bool lower_case_equal(std::string_view left, std::string_view right) {
    // Most names are ASCII: compare byte by byte until either side leaves ASCII.
    std::size_t ascii = 0;
    while (ascii < left.size() && ascii < right.size()) {
        const auto a = static_cast<unsigned char>(left[ascii]);
        const auto b = static_cast<unsigned char>(right[ascii]);
        if (((a | b) & 0x80) != 0) {
            break;
        }
        if (ascii_lower(a) != ascii_lower(b)) {
            return false;
        }
        ++ascii;
    }
    // Everything skipped so far was ASCII on both sides, so each cursor starts on a character
    // boundary. If one text has ended, its cursor yields nothing at once and the lengths are told
    // apart below.
    LowerCaseCursor left_cursor(left.substr(ascii));
    LowerCaseCursor right_cursor(right.substr(ascii));
    while (true) {
        const std::optional<char32_t> a = left_cursor.next();
        const std::optional<char32_t> b = right_cursor.next();
        // An ended text never equals a character, so a text that is a proper prefix of the other
        // compares unequal here.
        if (a != b) {
            return false;
        }
        if (!a) {
            return true;
        }
    }
}

}  // namespace velmora::state
