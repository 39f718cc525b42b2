#pragma once
// FreedMemoryProbe: while a probe lives on a thread, every heap block that thread frees is
// searched for the probe's secrets just before it goes back, and the blocks that still held one
// whole are counted. Matching a whole block picks out a buffer that held exactly the secret (a
// reply body) from larger ones that hold it among other bytes, such as the HTTP library's own.
// It rides on the sanitizer runtime's free hook, so without a sanitizer it cannot look:
// available() is false and the test skips. One probe per thread at a time; it is made, read
// and destroyed on the thread it watches.
//
// FreedOnOtherThreads watches instead every thread but the one that made it (a program's own
// threads, apart from the test's client), one such probe at a time; it may also look for a
// shape (a function that must not allocate) where the secret itself is not known beforehand.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <thread>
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
class FreedOnOtherThreads;

inline thread_local FreedMemoryProbe* watching_probe = nullptr;
inline std::atomic<FreedOnOtherThreads*> watching_others{nullptr};
inline std::atomic<int> others_in_hook{0};

enum class FreedMatch { Inside, WholeBlock };

// Whether a freed block holds this shape: it must not allocate.
using FreedShape = bool (*)(const char* bytes, std::size_t size);

class FreedMemoryProbe {
  public:
    // The secrets are borrowed: they outlive the probe, and no copy of them is made.
    explicit FreedMemoryProbe(std::vector<std::string_view> secrets,
                              FreedMatch match = FreedMatch::Inside)
        : secrets_(std::move(secrets)), match_(match) {
        install();
        watching_probe = this;
    }
    ~FreedMemoryProbe() { watching_probe = nullptr; }
    FreedMemoryProbe(const FreedMemoryProbe&) = delete;
    FreedMemoryProbe& operator=(const FreedMemoryProbe&) = delete;

    [[nodiscard]] static bool available() {
        return __sanitizer_install_malloc_and_free_hooks != nullptr &&
               __sanitizer_get_allocated_size != nullptr;
    }

    [[nodiscard]] std::size_t blocks_found() const { return blocks_found_.load(); }

  private:
    static void on_allocation(const volatile void* /*block*/, std::size_t /*size*/) {}

    friend class FreedOnOtherThreads;

    static void install() {
        static const bool installed =
            available() && __sanitizer_install_malloc_and_free_hooks(on_allocation, on_free) != 0;
        (void)installed;
    }

    static void on_free(const volatile void* block);

    // Runs inside free: it must not allocate.
    void look(const volatile void* block) {
        if (block == nullptr) return;
        const auto* bytes = const_cast<const void*>(block);
        const std::size_t size = __sanitizer_get_allocated_size(block);
        if (shape_ != nullptr && shape_(static_cast<const char*>(bytes), size)) {
            blocks_found_.fetch_add(1);
            return;
        }
        for (const std::string_view secret : secrets_) {
            const bool held =
                match_ == FreedMatch::Inside
                    ? ::memmem(bytes, size, secret.data(), secret.size()) != nullptr
                    : size == secret.size() && std::memcmp(bytes, secret.data(), size) == 0;
            if (held) {
                blocks_found_.fetch_add(1);
                return;
            }
        }
    }

    std::vector<std::string_view> secrets_;
    FreedMatch match_;
    FreedShape shape_ = nullptr;
    std::atomic<std::size_t> blocks_found_{0};
};

class FreedOnOtherThreads {
  public:
    // The secrets are borrowed, as FreedMemoryProbe's are.
    explicit FreedOnOtherThreads(std::vector<std::string_view> secrets, FreedShape shape = nullptr)
        : probe_(std::move(secrets)), own_thread_(std::this_thread::get_id()) {
        watching_probe = nullptr;  // the base probe's constructor watched this thread
        probe_.shape_ = shape;
        watching_others.store(this);
    }
    ~FreedOnOtherThreads() {
        watching_others.store(nullptr);
        while (others_in_hook.load() > 0) std::this_thread::yield();
    }
    FreedOnOtherThreads(const FreedOnOtherThreads&) = delete;
    FreedOnOtherThreads& operator=(const FreedOnOtherThreads&) = delete;

    [[nodiscard]] std::size_t blocks_found() const { return probe_.blocks_found(); }

  private:
    friend class FreedMemoryProbe;

    FreedMemoryProbe probe_;
    std::thread::id own_thread_;
};

inline void FreedMemoryProbe::on_free(const volatile void* block) {
    if (FreedMemoryProbe* probe = watching_probe) {
        probe->look(block);
        return;
    }
    others_in_hook.fetch_add(1);
    if (FreedOnOtherThreads* others = watching_others.load();
        others != nullptr && std::this_thread::get_id() != others->own_thread_) {
        others->probe_.look(block);
    }
    others_in_hook.fetch_sub(1);
}

}  // namespace velmora::storage::testing
