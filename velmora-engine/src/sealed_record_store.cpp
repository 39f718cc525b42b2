#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/overtaken_releases.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/stored_state_follow.hpp>

namespace velmora::engine {

namespace {

state::StoreResult store_result_of(const storage::Result<void>& written) {
    return written ? state::StoreResult::stored() : state::StoreResult::of_error(written.error());
}

// An entry's name is new and its sealed bytes open whole or not at all, and the replay takes an
// entry that does not open for the journal's end: written in place, it is written once.
Task<state::StoreResult> store_delta(const state::JournalDeltaWrite& delta) {
    const auto written = co_await delta.store->put_new(delta.key, delta.bytes);
    co_return store_result_of(written);
}

// On a store without tags the witness goes before the state it named is replaced, and comes
// back after, so a witness found always names the stored state, whatever step a write stopped
// at. A journal the disk could not read goes before the put: left behind a failed removal, the
// entries of a timeline a recovery replaced would open under this state's generation.
Task<state::StoreResult> store_full_state(const state::FullStateWrite& full) {
    if (full.journal_first) {
        if (const auto removed = co_await full.store->remove_prefix(full.journal_prefix); !removed)
            co_return store_result_of(removed);
    }
    const bool witnessed = !full.store->gives_version_tags();
    if (witnessed) {
        if (const auto removed = co_await full.store->remove(full.witness_key); !removed)
            co_return store_result_of(removed);
    }
    storage::Result<void> written;
    if (full.save_point) {
        written = co_await full.store->put_checkpoint(full.key, full.bytes);
    } else {
        written = co_await full.store->put(full.key, full.bytes);
    }
    if (!written) co_return store_result_of(written);
    state::StoreResult stored = state::StoreResult::stored();
    if (const auto tag = co_await full.store->version_tag(full.key)) stored.state_tag = *tag;
    const auto removed = co_await full.store->remove_prefix(full.journal_prefix);
    (void)removed;
    if (witnessed && co_await full.store->put(full.witness_key, full.witness))
        stored.witness_hash = crypto::content_hash(full.witness);
    co_return stored;
}

}  // namespace

Task<state::StoreResult> store_sealed_record(const state::SealOutcome& outcome) {
    if (const auto* delta = std::get_if<state::JournalDeltaWrite>(&outcome)) {
        co_return co_await store_delta(*delta);
    }
    if (const auto* full = std::get_if<state::FullStateWrite>(&outcome)) {
        co_return co_await store_full_state(*full);
    }
    co_return state::StoreResult::stored();
}

state::StoreResult block_on_store_sealed_record(const state::SealOutcome& outcome) {
    boost::asio::io_context io;
    std::optional<state::StoreResult> result;
    boost::asio::co_spawn(io, store_sealed_record(outcome),
                          [&result](std::exception_ptr failure, state::StoreResult stored) {
                              // The store answers with values; anything thrown is a fault.
                              if (failure) std::rethrow_exception(failure);
                              result = std::move(stored);
                          });
    io.run();
    return std::move(*result);
}

Task<storage::Result<void>> make_puts_durable(state::BackendList backends) {
    for (const auto& backend : backends) {
        if (auto durable = co_await backend->make_puts_durable(); !durable) co_return durable;
    }
    co_return storage::Result<void>{};
}

Task<storage::Result<void>> make_puts_durable_if_kept_locally(const state::OpenDisk& disk) {
    if (!seals_state_locally(disk)) co_return storage::Result<void>{};
    co_return co_await make_puts_durable(disk.backends);
}

Task<state::StoreResult> store_sealed_record_durably(state::BackendList backends,
                                                     const state::SealOutcome& outcome) {
    if (auto durable = co_await make_puts_durable(std::move(backends)); !durable)
        co_return state::StoreResult::of_error(std::move(durable.error()));
    co_return co_await store_sealed_record(outcome);
}

Task<std::expected<void, state::CoreError>> commit_disk_state(state::OpenDisk& disk,
                                                              CommitMode mode) {
    if (const auto followed = co_await follow_before_commit(disk, mode); !followed)
        co_return std::unexpected(followed.error());
    if (auto durable = co_await make_puts_durable_if_kept_locally(disk); !durable)
        co_return std::unexpected(state::CoreError::from_storage(std::move(durable.error())));
    const auto outcome = seal_state_and_journal(disk, mode);
    if (!outcome) co_return std::unexpected(outcome.error());
    if (std::holds_alternative<state::NothingToStore>(*outcome))
        co_return std::expected<void, state::CoreError>{};
    if (auto durable = co_await make_puts_durable(disk.backends); !durable) {
        disk.full_state_due = true;
        co_return std::unexpected(state::CoreError::from_storage(std::move(durable.error())));
    }
    const state::StoreResult result = co_await store_sealed_record(*outcome);
    // A release stored while this state was on its way is undone by it: stored again, the state
    // leaves what the release took away, with this device's copies uploaded anew.
    const bool overtook_release = store_may_overtake_release(disk, *outcome, result) &&
                                  co_await take_back_overtaken_releases(disk);
    if (auto committed = commit_change(disk, *outcome, result); !committed) co_return committed;
    if (overtook_release) co_return co_await commit_disk_state(disk, CommitMode::FullState);
    co_return std::expected<void, state::CoreError>{};
}

Task<std::expected<void, state::CoreError>> save_disk_state(state::OpenDisk& disk) {
    co_return co_await commit_disk_state(disk, CommitMode::FullState);
}

}  // namespace velmora::engine
