#pragma once
// The preview of a package: its manifest, read with nothing but the space's master key, so the
// interface can show what a package holds before it is imported.
//
// The walk reads the header, then records up to the manifest: a DiskKey record of exactly 32
// bytes is kept (a later one replaces it; other lengths are passed over), a State and any
// unknown kind are passed over without being held. The manifest opens under the key derived
// from the disk key: the one of the kept key record with the master key and the package id,
// or the master key itself without one. Records after the manifest are not read.
//
// Failures, besides those of reading the header and records (package_records.hpp) and of
// opening the manifest (export_record.hpp, manifest_codec.hpp): "pacchetto malformato: chunk
// prima del manifesto" for a Chunk met first, "pacchetto senza manifesto" when the records
// end. The file is opened read-only, never changed and closed on every path.
// Synchronous; runs on the caller's thread.

#include <expected>
#include <filesystem>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/manifesto.hpp>
#include <velmora/transfer/package_reader.hpp>

namespace velmora::transfer {

[[nodiscard]] std::expected<state::Manifesto, state::CoreError> read_export_package(
    const engine::Space& space, const std::filesystem::path& path);

// The same walk over a reader just opened on the package.
[[nodiscard]] std::expected<state::Manifesto, state::CoreError> read_export_package(
    const engine::Space& space, PackageReader& reader);

}  // namespace velmora::transfer
