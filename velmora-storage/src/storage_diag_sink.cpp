#include <atomic>
#include <memory>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::storage {

namespace {

// Set once and never freed, so a line emitted while the process exits still finds it.
std::atomic<const StorageDiagSink*> installed_sink{nullptr};

}  // namespace

void set_storage_diag_sink(StorageDiagSink sink) {
    if (!sink) return;
    auto candidate = std::make_unique<const StorageDiagSink>(std::move(sink));
    const StorageDiagSink* expected = nullptr;
    if (installed_sink.compare_exchange_strong(expected, candidate.get(),
                                               std::memory_order_acq_rel)) {
        candidate.release();
    }
}

void diag_sink_emit(std::string_view line) {
    if (const StorageDiagSink* sink = installed_sink.load(std::memory_order_acquire)) {
        (*sink)(line);
    }
}

}  // namespace velmora::storage
