#pragma once
// SecretBytes<N>: a fixed-size secret of the OPAQUE exchange (a blind, a private key share, a
// MAC key, KE3, the session and export keys) held by value and overwritten with zeros when it
// goes, whichever way its owner's call ends. A move copies the bytes and wipes the source.
// SecretBuffer is the same for a secret of any length (the password, the inputs built from it).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmora::cp_client {

// Overwrites bytes in a way the compiler keeps.
void wipe_bytes(std::span<std::uint8_t> bytes);

template <std::size_t N>
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t, N> bytes) {
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }
    ~SecretBytes() { wipe_bytes(bytes_); }

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { wipe_bytes(other.bytes_); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        bytes_ = other.bytes_;
        wipe_bytes(other.bytes_);
        return *this;
    }

    [[nodiscard]] std::span<std::uint8_t, N> span() { return bytes_; }
    [[nodiscard]] std::span<const std::uint8_t, N> span() const { return bytes_; }
    [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
    [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }

  private:
    std::array<std::uint8_t, N> bytes_{};
};

class SecretBuffer {
  public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t size) : bytes_(size) {}
    ~SecretBuffer() { wipe_bytes(bytes_); }

    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer(SecretBuffer&& other) noexcept = default;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept {
        wipe_bytes(bytes_);
        bytes_ = std::move(other.bytes_);
        return *this;
    }

    // Appends without ever reallocating a secret's bytes into unwiped memory: the capacity is
    // reserved up front by the caller (reserve) and checked here.
    void reserve(std::size_t size) { bytes_.reserve(size); }
    void append(std::span<const std::uint8_t> more);

    [[nodiscard]] std::span<std::uint8_t> span() { return bytes_; }
    [[nodiscard]] std::span<const std::uint8_t> span() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace velmora::cp_client
