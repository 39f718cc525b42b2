#pragma once
// FreedMemoryProbe: while a probe lives on a thread, every heap block that thread frees is
// searched for the probe's secrets just before it goes back, and the blocks that still held one
// whole are counted. Matching a whole block picks out a buffer that held exactly the secret (a
// reply body) from larger ones that hold it among other bytes, such as the HTTP library's own.
// It rides on the sanitizer runtime's free hook, so without a sanitizer it cannot look:
// available() is false and the test skips. One probe per thread at a time; it is made, read
// and destroyed on the thread it watches.

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

// Weak: these exist only when a sanitizer runtime is linked in.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*))
    __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* block) __attribute__((weak));
}

namespace velmora::storage::testing {

class FreedMemoryProbe;

inline thread_local FreedMemoryProbe* watching_probe = nullptr;

enum class FreedMatch { Inside, WholeBlock };

class FreedMemoryProbe {
  public:
    // The secrets are borrowed: they outlive the probe, and no copy of them is made.
    explicit FreedMemoryProbe(std::vector<std::string_view> secrets,
                              FreedMatch match = FreedMatch::Inside)
        : secrets_(std::move(secrets)), match_(match) {
        static const bool installed =
            available() && __sanitizer_install_malloc_and_free_hooks(on_allocation, on_free) != 0;
        (void)installed;
        watching_probe = this;
    }
    ~FreedMemoryProbe() { watching_probe = nullptr; }
    FreedMemoryProbe(const FreedMemoryProbe&) = delete;
    FreedMemoryProbe& operator=(const FreedMemoryProbe&) = delete;

    [[nodiscard]] static bool available() {
        return __sanitizer_install_malloc_and_free_hooks != nullptr &&
               __sanitizer_get_allocated_size != nullptr;
    }

    [[nodiscard]] std::size_t blocks_found() const { return blocks_found_; }

  private:
    static void on_allocation(const volatile void* /*block*/, std::size_t /*size*/) {}

    // Runs inside free: it must not allocate.
    static void on_free(const volatile void* block) {
        FreedMemoryProbe* probe = watching_probe;
        if (probe == nullptr || block == nullptr) return;
        const auto* bytes = const_cast<const void*>(block);
        const std::size_t size = __sanitizer_get_allocated_size(block);
        for (const std::string_view secret : probe->secrets_) {
            const bool held =
                probe->match_ == FreedMatch::Inside
                    ? ::memmem(bytes, size, secret.data(), secret.size()) != nullptr
                    : size == secret.size() && std::memcmp(bytes, secret.data(), size) == 0;
            if (held) {
                ++probe->blocks_found_;
                return;
            }
        }
    }

    std::vector<std::string_view> secrets_;
    FreedMatch match_;
    std::size_t blocks_found_ = 0;
};

}  // namespace velmora::storage::testing
