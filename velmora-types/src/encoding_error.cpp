#include <utility>
#include <velmora/types/encoding_error.hpp>

namespace velmora {
namespace {

std::string utf8_fault(std::uint64_t start, std::uint64_t sequence_length) {
    const std::string index = std::to_string(start);
    if (sequence_length == 0) {
        return "incomplete utf-8 byte sequence from index " + index;
    }
    return "invalid utf-8 sequence of " + std::to_string(sequence_length) + " bytes from index " +
           index;
}

}  // namespace

std::string EncodingError::message() const {
    switch (kind_) {
        case Kind::UnexpectedEnd:
            return "io error: unexpected end of file";
        case Kind::LengthPastEnd:
            return "io error: ";
        case Kind::InvalidUtf8:
            return "string is not valid utf8: " + utf8_fault(found_, bound_);
        case Kind::InvalidBool:
            return "invalid u8 while decoding bool, expected 0 or 1, found " +
                   std::to_string(found_);
        case Kind::InvalidTag:
            return "tag for enum is not valid, found " + std::to_string(found_);
        case Kind::InvalidVariant:
            return "invalid value: integer `" + std::to_string(found_) +
                   "`, expected variant index 0 <= i < " + std::to_string(bound_);
    }
    std::unreachable();
}

}  // namespace velmora
