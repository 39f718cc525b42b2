#include <velmora/storage/mirror_store.hpp>

namespace velmora::storage {

namespace {

// The mirror's answers that send a MirrorFirst read on to the primary.
bool mirror_lacks_it(const StorageError& error) {
    return error.kind == StorageErrorKind::NotFound || error.kind == StorageErrorKind::Offline;
}

}  // namespace

bool MirrorStore::reads_mirror_first(std::string_view key) {
    if (mode_ != MirrorMode::MirrorFirst) return false;
    if (primary_first_ && primary_first_(key)) return false;
    const std::lock_guard held(stale_lock_);
    return !stale_keys_.contains(key);
}

void MirrorStore::note_mirror_copy(std::string_view key, bool trusted) {
    const std::lock_guard held(stale_lock_);
    if (trusted) {
        if (const auto found = stale_keys_.find(key); found != stale_keys_.end())
            stale_keys_.erase(found);
    } else {
        stale_keys_.emplace(key);
    }
}

Task<void> MirrorStore::copy_to_mirror(std::string_view key, std::span<const std::uint8_t> bytes) {
    if (co_await mirror_->put(key, bytes)) {
        note_mirror_copy(key, true);
        co_return;
    }
    // An older copy left behind must not answer a mirror-first read.
    const Result<void> removed = co_await mirror_->remove(key);
    note_mirror_copy(key, removed.has_value());
}

Task<Result<std::vector<std::uint8_t>>> MirrorStore::get(std::string_view key) {
    if (reads_mirror_first(key)) {
        Result<std::vector<std::uint8_t>> local = co_await mirror_->get(key);
        if (local || !mirror_lacks_it(local.error())) co_return local;
    }
    Result<std::vector<std::uint8_t>> remote = co_await primary_->get(key);
    if (remote) {
        co_await copy_to_mirror(key, *remote);
        co_return remote;
    }
    if (remote.error().kind == StorageErrorKind::Offline) co_return co_await mirror_->get(key);
    co_return remote;
}

Task<Result<void>> MirrorStore::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    Result<void> stored = co_await primary_->put(key, bytes);
    if (stored) co_await copy_to_mirror(key, bytes);
    co_return stored;
}

Task<Result<void>> MirrorStore::put_checkpoint(std::string_view key,
                                               std::span<const std::uint8_t> bytes) {
    Result<void> stored = co_await primary_->put_checkpoint(key, bytes);
    if (stored) co_await copy_to_mirror(key, bytes);
    co_return stored;
}

Task<Result<void>> MirrorStore::remove(std::string_view key) {
    Result<void> removed = co_await primary_->remove(key);
    if (removed) note_mirror_copy(key, (co_await mirror_->remove(key)).has_value());
    co_return removed;
}

Task<Result<void>> MirrorStore::remove_prefix(std::string_view prefix) {
    Result<void> removed = co_await primary_->remove_prefix(prefix);
    if (removed) (void)co_await mirror_->remove_prefix(prefix);
    co_return removed;
}

Task<Result<void>> MirrorStore::remove_prefix_secure(std::string_view prefix) {
    Result<void> removed = co_await primary_->remove_prefix_secure(prefix);
    if (removed) (void)co_await mirror_->remove_prefix_secure(prefix);
    co_return removed;
}

Task<Result<std::vector<std::uint64_t>>> MirrorStore::history(std::string_view key) {
    co_return co_await primary_->history(key);
}

Task<Result<std::vector<std::uint8_t>>> MirrorStore::get_at(std::string_view key,
                                                            std::uint64_t stamp) {
    co_return co_await primary_->get_at(key, stamp);
}

}  // namespace velmora::storage
