#pragma once
// Why the six-byte header of a stored record was refused, with its display text. A value
// type: cheap to copy, holds no heap memory; `message()` builds the text that the layers
// above carry on.

#include <cstdint>
#include <string>

namespace velmora::crypto {

class HeaderError {
  public:
    enum class Kind : std::uint8_t {
        Unrecognised,  // no magic: written by an old release whose format is no longer read
        Newer,         // a version above the newest this release reads
        Unsupported,   // version 0
        Truncated,     // the magic without a complete version
    };

    [[nodiscard]] static HeaderError unrecognised() { return {Kind::Unrecognised, 0}; }
    [[nodiscard]] static HeaderError newer(std::uint16_t version) { return {Kind::Newer, version}; }
    [[nodiscard]] static HeaderError unsupported(std::uint16_t version) {
        return {Kind::Unsupported, version};
    }
    [[nodiscard]] static HeaderError truncated() { return {Kind::Truncated, 0}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The version found in the header; 0 for Unrecognised and Truncated.
    [[nodiscard]] std::uint16_t version() const { return version_; }
    // The display text, e.g. "formato 4: creato da una versione più recente di Velmora".
    [[nodiscard]] std::string message() const;

    bool operator==(const HeaderError&) const = default;

  private:
    HeaderError(Kind kind, std::uint16_t version) : kind_(kind), version_(version) {}

    Kind kind_;
    std::uint16_t version_;
};

}  // namespace velmora::crypto
