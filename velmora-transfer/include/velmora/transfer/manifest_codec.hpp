#pragma once
// The byte form of a package's Manifesto, in the record encoding (its fields in stored order):
// 39 bytes plus the name's, plus 8 and the description's when there is one, plus 8 for each of
// the snapshot interval and the declared size that is present. Pure; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/manifesto.hpp>

namespace velmora::transfer {

// Allocated once at the exact size.
[[nodiscard]] std::vector<std::uint8_t> encode_manifest(const state::Manifesto& manifest);

// The manifest at the start of `bytes`, or the package error carrying the decoder's text.
[[nodiscard]] std::expected<state::Manifesto, state::CoreError> decode_manifest(
    std::span<const std::uint8_t> bytes);

}  // namespace velmora::transfer
