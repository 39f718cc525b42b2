#pragma once
// LockedText: the in-memory owner of a secret text of any length (OAuth access and refresh
// tokens). Like LockedKey, the text sits on page-locked pages of its own and is overwritten
// with zeros and unlocked on release; when the pages cannot be locked a warning is written
// once per process and the text stays usable, unlocked.
// Move-only; share it as std::shared_ptr<const LockedText>. Reading a live text from several
// threads is safe. The text is never printed: callers pass view() only to the wire.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::crypto {

class LockedText {
  public:
    explicit LockedText(std::string_view text);
    ~LockedText();

    LockedText(LockedText&& other) noexcept;
    LockedText& operator=(LockedText&& other) noexcept;
    LockedText(const LockedText&) = delete;
    LockedText& operator=(const LockedText&) = delete;

    [[nodiscard]] std::string_view view() const { return {bytes_, size_}; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] bool locked() const { return locked_; }

  private:
    void release() noexcept;

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // whole pages
    bool locked_ = false;
};

// Overwrites a short-lived ordinary copy of a secret (a header value built for one request, a
// reply body) with zeros, in a way the compiler keeps, and empties it.
void wipe_copy(std::string& copy);
void wipe_copy(std::vector<std::uint8_t>& copy);

}  // namespace velmora::crypto
