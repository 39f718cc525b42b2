#pragma once
// LockedKey: the only in-memory owner of a 32-byte secret (user, master, disk root and
// password keys). The secret sits alone on its own page-locked page, so releasing one key
// never unlocks another; on release it is overwritten with zeros and unlocked.
// Move-only. A second holder shares it through std::shared_ptr<const LockedKey> or makes an
// independent copy with lock_key_copy. Reading a live key from several threads is safe.

#include <cstdint>
#include <velmora/crypto/key_types.hpp>

namespace velmora::crypto {

class LockedKey {
public:
    // Copies the secret into a fresh locked page. Never fails: when the page cannot be
    // locked, a warning is written once per process and the key stays usable, unlocked.
    explicit LockedKey(KeyView secret);
    ~LockedKey();

    LockedKey(LockedKey&& other) noexcept;
    LockedKey& operator=(LockedKey&& other) noexcept;
    LockedKey(const LockedKey&) = delete;
    LockedKey& operator=(const LockedKey&) = delete;

    [[nodiscard]] KeyView view() const;
    [[nodiscard]] bool locked() const { return locked_; }

private:
    void release() noexcept;

    std::uint8_t* bytes_ = nullptr;
    bool locked_ = false;
};

// Same as constructing a LockedKey; the names callers use for a new secret and a copy.
[[nodiscard]] LockedKey lock_secret_in_ram(KeyView secret);
[[nodiscard]] LockedKey lock_key_copy(KeyView key);

}  // namespace velmora::crypto
