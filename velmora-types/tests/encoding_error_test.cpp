#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include <velmora/types/codec.hpp>
#include <velmora/types/encoding_error.hpp>
#include <velmora/types/identifiers.hpp>

#include "dir_entry_record.hpp"

namespace velmora::encoding_error_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

using codec_fixtures::DirEntry;
using codec_fixtures::EntryKind;

Bytes with_count(std::uint64_t count, Bytes body) {
    Bytes out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes text_bytes(const std::string& text) {
    return with_count(text.size(), {text.begin(), text.end()});
}

template <class T>
std::optional<EncodingError> failure_of(const Bytes& bytes) {
    auto decoded = decode_record<T>(bytes);
    if (decoded) {
        return std::nullopt;
    }
    return decoded.error();
}

TEST(EncodingError, EachFailureShowsItsText) {
    using Kind = EncodingError::Kind;
    struct Case {
        const char* what;
        std::optional<EncodingError> error;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"bool byte 2", failure_of<bool>({2}), Kind::InvalidBool,
         "invalid u8 while decoding bool, expected 0 or 1, found 2"},
        {"bool byte 255", failure_of<bool>({255}), Kind::InvalidBool,
         "invalid u8 while decoding bool, expected 0 or 1, found 255"},
        {"optional tag 2", failure_of<std::optional<std::uint64_t>>({2, 0, 0, 0, 0, 0, 0, 0, 0}),
         Kind::InvalidTag, "tag for enum is not valid, found 2"},
        {"enum variant 2 of 2", failure_of<EntryKind>({2, 0, 0, 0}), Kind::InvalidVariant,
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"enum variant u32 max", failure_of<EntryKind>({0xFF, 0xFF, 0xFF, 0xFF}),
         Kind::InvalidVariant,
         "invalid value: integer `4294967295`, expected variant index 0 <= i < 2"},
        {"variant 3 of 3", failure_of<std::variant<std::uint8_t, bool, std::string>>({3, 0, 0, 0}),
         Kind::InvalidVariant, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"text length past end", failure_of<std::string>(with_count(5, {'a', 'b'})),
         Kind::LengthPastEnd, "io error: "},
        {"byte string claiming 2^40", failure_of<Bytes>(with_count(std::uint64_t{1} << 40, {1})),
         Kind::LengthPastEnd, "io error: "},
        {"u64 cut after 5 bytes", failure_of<std::uint64_t>({1, 2, 3, 4, 5}), Kind::UnexpectedEnd,
         "io error: unexpected end of file"},
        {"text count cut", failure_of<std::string>({3, 0, 0}), Kind::UnexpectedEnd,
         "io error: unexpected end of file"},
        {"optional on empty input", failure_of<std::optional<bool>>({}), Kind::UnexpectedEnd,
         "io error: unexpected end of file"},
        {"fixed array cut", failure_of<std::array<std::uint8_t, 4>>({1, 2, 3}), Kind::UnexpectedEnd,
         "io error: unexpected end of file"},
        {"record cut inside its last field", failure_of<DirEntry>(Bytes(18, 0)),
         Kind::UnexpectedEnd, "io error: unexpected end of file"},
        {"invalid utf-8", failure_of<std::string>(text_bytes("a\xFF")), Kind::InvalidUtf8,
         "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"utf-8 bad third byte", failure_of<std::string>(text_bytes("ok\xE2\x82(")),
         Kind::InvalidUtf8,
         "string is not valid utf8: invalid utf-8 sequence of 2 bytes from index 2"},
        {"utf-8 bad fourth byte", failure_of<std::string>(text_bytes("\xF0\x9F\x98(")),
         Kind::InvalidUtf8,
         "string is not valid utf8: invalid utf-8 sequence of 3 bytes from index 0"},
        {"incomplete utf-8", failure_of<std::string>(text_bytes("ab\xE2\x82")), Kind::InvalidUtf8,
         "string is not valid utf8: incomplete utf-8 byte sequence from index 2"},
        {"list element fails", failure_of<std::vector<bool>>(with_count(2, {1, 5})),
         Kind::InvalidBool, "invalid u8 while decoding bool, expected 0 or 1, found 5"},
        {"map value fails", failure_of<std::map<std::uint8_t, bool>>(with_count(1, {7, 3})),
         Kind::InvalidBool, "invalid u8 while decoding bool, expected 0 or 1, found 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.error.has_value());
        EXPECT_EQ(c.error->kind(), c.kind);
        EXPECT_EQ(c.error->message(), c.text);
    }
}

}  // namespace
}  // namespace velmora::encoding_error_test
