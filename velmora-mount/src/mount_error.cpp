/*
 * Words mount failures as text. A status becomes an HRESULT with a fixed message, and a missing
 * WinFsp host becomes a WIN32 code; mount_start puts either one into a MountError. The last
 * function then adds a prefix that tells whether initialisation or mounting failed.
 */
#include <fmt/format.h>

#include <velmora/mount/mount_error.hpp>

namespace velmora::mount {
namespace {

constexpr std::uint32_t kNtFacilityBit = 0x10000000;
constexpr int kDelayLoadFailed = 1285;

std::string_view status_message(winfsp::NtStatus status) {
    using winfsp::NtStatus;
    switch (status) {
        case NtStatus::Success:
            return "The operation completed successfully.";
        case NtStatus::InvalidDeviceRequest:
            return "The specified request is not a valid operation for the target device.";
        case NtStatus::AccessDenied:
            return "A process has requested access to an object but has not been granted those "
                   "access rights.";
        case NtStatus::ObjectNameNotFound:
            return "Object Name not found.";
        case NtStatus::ObjectNameCollision:
            return "Object Name already exists.";
        case NtStatus::BufferOverflow:
            return "The data was too large to fit into the specified buffer.";
        case NtStatus::FileTooLarge:
            return "The file size exceeds the limit allowed and cannot be saved.";
    }
    // Reached for a status that is not listed above; the error text then shows its code beside an
    // empty message.
    return "";
}

}  // namespace

std::string host_unavailable_text() {
    return fmt::format("WIN32({})", kDelayLoadFailed);
}

std::string platform_error_text(winfsp::NtStatus status) {
    // An NTSTATUS is carried in an HRESULT by setting this bit: 0xC0000022, access denied, is
    // shown as 0xD0000022.
    const auto hresult = static_cast<std::uint32_t>(status) | kNtFacilityBit;
    return fmt::format("Error {{ code: HRESULT(0x{:08X}), message: \"{}\" }}", hresult,
                       status_message(status));
}

std::string mount_init_error_text(const MountError& error) {
    switch (error.kind) {
        case MountError::Kind::Init:
            return "inizializzazione WinFsp fallita: " + error.text;
        case MountError::Kind::Mount:
            return "mount fallito: " + error.text;
    }
    // Reached only by a kind outside the two above, whose text goes out without a prefix.
    return error.text;
}

}  // namespace velmora::mount
