#pragma once
// FsError: why an operation of the file-system layer failed, with its Italian display text.
// Core carries the disk engine's error unchanged and shows it after "core: "; the other kinds
// are the layer's own refusals. TooLarge refuses a write or length change whose end the disk
// (its nominal size, what one file's node may list, or what one open file may hold in memory)
// cannot take. A value type.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <velmora/state/core_error.hpp>

namespace velmora::fs {

class FsError {
  public:
    enum class Kind : std::uint8_t {
        Core,
        InvalidHandle,
        ReadOnlyPath,
        SystemPathRefused,
        TooLarge,
    };

    // A kind of the layer's own; asserts that `kind` is not Core.
    explicit FsError(Kind kind);
    [[nodiscard]] static FsError from_core(state::CoreError error);

    [[nodiscard]] Kind kind() const { return kind_; }
    // The carried engine error; null for the other kinds.
    [[nodiscard]] const state::CoreError* core_error() const { return core_ ? &*core_ : nullptr; }

    bool operator==(const FsError&) const = default;

  private:
    FsError(Kind kind, std::optional<state::CoreError> core)
        : kind_(kind), core_(std::move(core)) {}

    Kind kind_;
    std::optional<state::CoreError> core_;
};

// The display text, e.g. "core: fat: non trovato" or "handle non valido".
[[nodiscard]] std::string fs_error_text(const FsError& error);

template <class T>
using FsResult = std::expected<T, FsError>;

// The failure of an operation that stops at the engine's error.
[[nodiscard]] inline std::unexpected<FsError> core_failure(state::CoreError error) {
    return std::unexpected(FsError::from_core(std::move(error)));
}
[[nodiscard]] inline std::unexpected<FsError> fs_failure(FsError::Kind kind) {
    return std::unexpected(FsError(kind));
}

}  // namespace velmora::fs
