/*
 * Supplies the wall clock, the monotonic clock and random numbers, with the option to replace each
 * of them for the lifetime of a scoped object. The replacements sit in one process-wide record
 * behind a mutex, and a source left empty in it falls back to the system's.
 */
#include <array>
#include <mutex>
#include <utility>
#include <velmora/app/unix_clock.hpp>
#include <velmora/commands/service/service_sources.hpp>
#include <velmora/crypto/random.hpp>

namespace velmora::commands {
namespace {

std::mutex& service_sources_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold the mutex for as long as they use the returned reference, because the lock is
// not taken here.
ServiceSources& installed_service_sources() {
    static ServiceSources sources;  // guarded by service_sources_mutex(); empty: the product's
    return sources;
}

template <class F>
F installed_source(F ServiceSources::*member) {
    // The source is copied out under the lock and called after it is released. A replacement may
    // therefore call these service functions itself without deadlocking on the mutex.
    const std::lock_guard lock(service_sources_mutex());
    return installed_service_sources().*member;
}

std::uint64_t random_u64_from_system() {
    std::array<std::uint8_t, 8> bytes{};
    crypto::random_bytes(bytes);
    std::uint64_t value = 0;
    // The first byte ends up as the most significant one: bytes 01 02 followed by six zeros give
    // 0x0102000000000000.
    for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

}  // namespace

std::uint64_t service_unix_secs() {
    const auto source = installed_source(&ServiceSources::unix_secs);
    return source ? source() : app::unix_now_secs();
}

std::chrono::steady_clock::time_point service_monotonic_now() {
    const auto source = installed_source(&ServiceSources::monotonic);
    return source ? source() : std::chrono::steady_clock::now();
}

std::uint64_t service_random_u64() {
    const auto source = installed_source(&ServiceSources::random_u64);
    return source ? source() : random_u64_from_system();
}

ScopedServiceSources::ScopedServiceSources(ServiceSources sources) {
    const std::lock_guard lock(service_sources_mutex());
    // The whole record is swapped, so a source left empty here goes back to the system's even if
    // an outer scope had replaced it.
    previous_ = std::exchange(installed_service_sources(), std::move(sources));
}

ScopedServiceSources::~ScopedServiceSources() {
    const std::lock_guard lock(service_sources_mutex());
    // Scopes must end in the reverse order of their creation, or an outer scope's end would be
    // undone by an inner one putting its saved record back.
    installed_service_sources() = std::move(previous_);
}

}  // namespace velmora::commands
