#pragma once
// MountError: why a drive could not be started. Init: the drive host is not available;
// Mount: creating the file system, setting its mount point or starting its dispatcher failed,
// carrying platform_error_text of the status. The mount command recognises a drive letter in
// use by kDriveInUseCode inside a Mount text, so that rendering is part of the interface.

#include <cstdint>
#include <string>
#include <string_view>
#include <velmora/winfsp/ntstatus.hpp>

namespace velmora::mount {

struct MountError {
    enum class Kind : std::uint8_t { Init, Mount };

    Kind kind = Kind::Mount;
    std::string text;

    bool operator==(const MountError&) const = default;
};

// The code of a drive letter in use (ObjectNameCollision) as platform_error_text writes it.
inline constexpr std::string_view kDriveInUseCode = "D0000035";

// The text an unavailable drive host carries: the delay-load failure, "WIN32(1285)".
[[nodiscard]] std::string host_unavailable_text();

// A failing status as the platform error's display: the status with bit 28 set, as an
// HRESULT, and the status's message, e.g.
// Error { code: HRESULT(0xD0000035), message: "Object Name already exists." }
[[nodiscard]] std::string platform_error_text(winfsp::NtStatus status);

// "inizializzazione WinFsp fallita: " or "mount fallito: " followed by the carried text.
[[nodiscard]] std::string mount_init_error_text(const MountError& error);

}  // namespace velmora::mount
