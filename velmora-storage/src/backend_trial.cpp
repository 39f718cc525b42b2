#include <fmt/format.h>

#include <velmora/crypto/random.hpp>
#include <velmora/storage/backend_trial.hpp>
#include <velmora/storage/log_redaction.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::storage {

namespace {

constexpr std::size_t kSampleBytes = 64;

// The step's error, said to come from the trial when its back end did not tell why.
StorageError trial_error(StorageError error) {
    if (error.refusal == StorageRefusal::None) {
        error.refusal = error.kind == StorageErrorKind::Offline ? StorageRefusal::Unreachable
                                                                : StorageRefusal::TrialFailed;
    }
    return error;
}

Task<Result<void>> read_back(StorageBackend& backend, std::string_view key,
                             const std::vector<std::uint8_t>& sample) {
    const Result<std::vector<std::uint8_t>> read = co_await backend.get(key);
    if (!read) co_return std::unexpected(read.error());
    if (*read != sample) {
        co_return std::unexpected(
            StorageError::refused(StorageRefusal::TrialFailed,
                                  "lo storage ha restituito dati diversi da quelli scritti"));
    }
    co_return Result<void>{};
}

Task<Result<void>> tried(StorageBackend& backend, std::string_view key) {
    std::vector<std::uint8_t> sample(kSampleBytes);
    crypto::random_bytes(sample);
    const Result<void> stored = co_await backend.put(key, sample);
    if (!stored) co_return stored;
    const Result<void> read = co_await read_back(backend, key, sample);
    const Result<void> removed = co_await backend.remove(key);
    if (!read) co_return read;
    if (!removed && removed.error().refusal != StorageRefusal::Retained) co_return removed;
    co_return Result<void>{};
}

}  // namespace

Task<Result<void>> try_backend(StorageBackend& backend, std::string_view key) {
    Result<void> outcome = co_await tried(backend, key);
    if (outcome) co_return outcome;
    StorageError error = trial_error(std::move(outcome.error()));
    diag_sink_emit(redact_for_log(
        fmt::format("prova dello storage {} non riuscita: {}", backend.id(), error.message())));
    co_return std::unexpected(std::move(error));
}

}  // namespace velmora::storage
