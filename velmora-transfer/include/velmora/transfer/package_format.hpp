#pragma once
// The layout of an export package file: a 26-byte header, then records until the end of the
// file, each a kind byte, a u64 body length and the body. Integers are little-endian.
//
// Header: "VLMR", the format version (u16), "PACC", the package id (the exported disk's id,
// which every key of the package is derived with). The first six bytes are a sealed record's
// header word, so the letters "PACC" are what tell a package from a sealed record.
//
// Pure functions over bytes; any thread may call them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <velmora/state/core_error.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::transfer {

inline constexpr std::size_t kPackageHeaderSize = 26;
inline constexpr std::array<std::uint8_t, 4> kPackageTag{'P', 'A', 'C', 'C'};
inline constexpr std::uint16_t kPackageVersion = 1;  // what writers write; 0 is read too

// Kind byte and body length.
inline constexpr std::size_t kRecordFrameSize = 9;
// The longest body a reader accepts (512 MiB, itself still accepted); writers do not check.
inline constexpr std::uint64_t kMaxRecordBody = 0x20000000;

// The body of a DiskKey record: the disk's key object.
inline constexpr std::size_t kKeyObjectSize = 32;

// The kind byte of a record. Readers pass over any other value.
enum class PackageRecordKind : std::uint8_t {
    DiskKey = 1,   // the 32 bytes of the disk's key object, when it has one
    Manifest = 2,  // the sealed Manifesto (export_record.hpp)
    State = 3,     // the disk's sealed state record, as the engine stores it
    Chunk = 4,     // chunk id, content hash of the chunk bytes, the sealed chunk bytes
};

struct PackageHeader {
    std::uint16_t version = kPackageVersion;
    DiskId package_id;
};

using PackageHeaderBytes = std::array<std::uint8_t, kPackageHeaderSize>;

// The header a writer writes, with version kPackageVersion.
[[nodiscard]] PackageHeaderBytes package_header_bytes(const DiskId& package_id);

// The header, or: "questo file non è un pacchetto Velmora" for a wrong magic or tag;
// "pacchetto in un formato più recente (v{version}): aggiorna Velmora per aprirlo" for a
// version of 2 or more.
[[nodiscard]] std::expected<PackageHeader, state::CoreError> parse_package_header(
    std::span<const std::uint8_t, kPackageHeaderSize> bytes);

}  // namespace velmora::transfer
