#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <velmora/storage/backend_router.hpp>
#include <velmora/storage/log_redaction.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::storage {

namespace {

// Provider kinds whose back-end id follows an account credential that can be rotated.
constexpr std::array<std::string_view, 3> kRotatingKinds{"gdrive", "dropbox", "onedrive"};

std::optional<std::string_view> kind_of(std::string_view id) {
    const std::size_t colon = id.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return id.substr(0, colon);
}

bool takes_kind_fallback(std::string_view kind) {
    return std::find(kRotatingKinds.begin(), kRotatingKinds.end(), kind) != kRotatingKinds.end();
}

std::shared_ptr<StorageBackend> exact_match(BackendRegistry registry,
                                            std::string_view recorded_id) {
    for (const std::shared_ptr<StorageBackend>& backend : registry) {
        if (backend->id() == recorded_id) return backend;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<StorageBackend> match_backend_by_kind(BackendRegistry registry,
                                                      std::string_view recorded_id) {
    const std::optional<std::string_view> kind = kind_of(recorded_id);
    if (!kind || !takes_kind_fallback(*kind)) return nullptr;
    std::shared_ptr<StorageBackend> candidate;
    for (const std::shared_ptr<StorageBackend>& backend : registry) {
        if (kind_of(backend->id()) != kind) continue;
        if (candidate) {
            diag_sink_emit(fmt::format(
                "router: piu' backend di tipo «{}»: l'id «{}» della placement non e' risolvibile",
                redact_for_log(*kind), redact_for_log(recorded_id)));
            return nullptr;
        }
        candidate = backend;
    }
    return candidate;
}

std::shared_ptr<StorageBackend> resolve_backend_with_fallback(BackendRegistry registry,
                                                              std::string_view recorded_id) {
    if (auto exact = exact_match(registry, recorded_id)) return exact;
    std::shared_ptr<StorageBackend> fallback = match_backend_by_kind(registry, recorded_id);
    if (fallback) {
        diag_sink_emit(
            fmt::format("router: ripiego — la placement dice «{}», il backend registrato e' «{}» "
                        "(credenziale ruotata, FIX-41)",
                        redact_for_log(recorded_id), redact_for_log(fallback->id())));
    }
    return fallback;
}

std::optional<std::string> registered_backend_id(BackendRegistry registry,
                                                 std::string_view recorded_id) {
    if (exact_match(registry, recorded_id)) return std::nullopt;
    const std::shared_ptr<StorageBackend> fallback = match_backend_by_kind(registry, recorded_id);
    if (!fallback) return std::nullopt;
    return fallback->id();
}

}  // namespace velmora::storage
