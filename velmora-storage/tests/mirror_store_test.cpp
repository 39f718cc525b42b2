#include <gtest/gtest.h>

#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/mirror_store.hpp>
#include <velmora/storage/offline_store.hpp>
#include <velmora/storage/testing/blob_store_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::mirror_store_test {
namespace {

using namespace testing;  // run_task, record_bytes
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kKey = "disks/d1/state";

const StorageError kPrimaryFault = StorageError::backend("errore del servizio");
const StorageError kMirrorFault = StorageError::backend("errore del disco locale");

// What one inner store does for the key: hold it, lack it, or fail its reads.
enum class Holds { Record, Nothing, Offline, Fault };

// Primary and mirror as memory stores; the mirror's copy reads "local", the primary's "remote".
class MirrorStoreTest : public ::testing::Test {
  protected:
    void arrange(MemoryStore& store, Holds holds, std::string_view content,
                 const StorageError& fault) {
        if (holds == Holds::Record) {
            const Bytes bytes = record_bytes(content);
            ASSERT_TRUE(run_task(store.put(kKey, bytes)));
        }
        if (holds == Holds::Offline) store.fail(BlobStoreOperation::Get, StorageError::offline());
        if (holds == Holds::Fault) store.fail(BlobStoreOperation::Get, fault);
    }

    void arrange(Holds in_primary, Holds in_mirror) {
        arrange(*primary, in_primary, "remote", kPrimaryFault);
        arrange(*mirror, in_mirror, "local", kMirrorFault);
    }

    // The mirror's current copy of the key, read without counting as a call.
    std::optional<Bytes> mirror_copy() const {
        const std::vector<StoredVersion> versions = mirror->versions(kKey);
        if (versions.empty()) return std::nullopt;
        return versions.back().bytes;
    }

    MirrorStore store(MirrorMode mode) const { return MirrorStore(primary, mirror, mode); }

    std::shared_ptr<MemoryStore> primary = std::make_shared<MemoryStore>();
    std::shared_ptr<MemoryStore> mirror = std::make_shared<MemoryStore>();
};

TEST_F(MirrorStoreTest, GetAsksTheStoresInTheModesOrder) {
    using enum Holds;
    using enum MirrorMode;
    const Result<Bytes> remote = record_bytes("remote");
    const Result<Bytes> local = record_bytes("local");
    const Result<Bytes> not_found = std::unexpected(StorageError::not_found());
    const Result<Bytes> offline = std::unexpected(StorageError::offline());
    const Result<Bytes> primary_fault = std::unexpected(kPrimaryFault);
    const Result<Bytes> mirror_fault = std::unexpected(kMirrorFault);
    const struct {
        MirrorMode mode;
        Holds primary;
        Holds mirror;
        const Result<Bytes>& answer;
        int primary_gets;
        int mirror_gets;
        bool copied;  // the mirror now holds the primary's bytes
    } cases[] = {
        {PrimaryFirst, Record, Record, remote, 1, 0, true},
        {PrimaryFirst, Record, Nothing, remote, 1, 0, true},
        {PrimaryFirst, Record, Offline, remote, 1, 0, true},
        {PrimaryFirst, Record, Fault, remote, 1, 0, true},
        {PrimaryFirst, Nothing, Record, not_found, 1, 0, false},
        {PrimaryFirst, Nothing, Nothing, not_found, 1, 0, false},
        {PrimaryFirst, Nothing, Offline, not_found, 1, 0, false},
        {PrimaryFirst, Nothing, Fault, not_found, 1, 0, false},
        {PrimaryFirst, Offline, Record, local, 1, 1, false},
        {PrimaryFirst, Offline, Nothing, not_found, 1, 1, false},
        {PrimaryFirst, Offline, Offline, offline, 1, 1, false},
        {PrimaryFirst, Offline, Fault, mirror_fault, 1, 1, false},
        {PrimaryFirst, Fault, Record, primary_fault, 1, 0, false},
        {PrimaryFirst, Fault, Nothing, primary_fault, 1, 0, false},
        {PrimaryFirst, Fault, Offline, primary_fault, 1, 0, false},
        {PrimaryFirst, Fault, Fault, primary_fault, 1, 0, false},
        {MirrorFirst, Record, Record, local, 0, 1, false},
        {MirrorFirst, Nothing, Record, local, 0, 1, false},
        {MirrorFirst, Offline, Record, local, 0, 1, false},
        {MirrorFirst, Fault, Record, local, 0, 1, false},
        {MirrorFirst, Record, Fault, mirror_fault, 0, 1, false},
        {MirrorFirst, Nothing, Fault, mirror_fault, 0, 1, false},
        {MirrorFirst, Offline, Fault, mirror_fault, 0, 1, false},
        {MirrorFirst, Fault, Fault, mirror_fault, 0, 1, false},
        {MirrorFirst, Record, Nothing, remote, 1, 1, true},
        {MirrorFirst, Record, Offline, remote, 1, 1, true},
        {MirrorFirst, Nothing, Nothing, not_found, 1, 1, false},
        {MirrorFirst, Nothing, Offline, not_found, 1, 1, false},
        {MirrorFirst, Offline, Nothing, not_found, 1, 2, false},
        {MirrorFirst, Offline, Offline, offline, 1, 2, false},
        {MirrorFirst, Fault, Nothing, primary_fault, 1, 1, false},
        {MirrorFirst, Fault, Offline, primary_fault, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << static_cast<int>(c.mode) << ", primary "
                     << static_cast<int>(c.primary) << ", mirror " << static_cast<int>(c.mirror));
        primary = std::make_shared<MemoryStore>();
        mirror = std::make_shared<MemoryStore>();
        arrange(c.primary, c.mirror);
        const std::optional<Bytes> mirror_before = mirror_copy();
        const std::uint64_t mirror_puts = mirror->calls(BlobStoreOperation::Put);
        const std::uint64_t primary_puts = primary->calls(BlobStoreOperation::Put);

        EXPECT_EQ(run_task(store(c.mode).get(kKey)), c.answer);
        EXPECT_EQ(primary->calls(BlobStoreOperation::Get),
                  static_cast<std::uint64_t>(c.primary_gets));
        EXPECT_EQ(mirror->calls(BlobStoreOperation::Get),
                  static_cast<std::uint64_t>(c.mirror_gets));
        EXPECT_EQ(mirror_copy(), c.copied ? record_bytes("remote") : mirror_before);
        EXPECT_EQ(mirror->calls(BlobStoreOperation::Put) - mirror_puts, c.copied ? 1u : 0u);
        EXPECT_EQ(primary->calls(BlobStoreOperation::Put), primary_puts);
    }
}

TEST_F(MirrorStoreTest, FailedCopyAfterAReadDropsTheMirrorsOlderCopy) {
    arrange(Holds::Record, Holds::Record);
    mirror->fail(BlobStoreOperation::Put, kMirrorFault);

    EXPECT_EQ(run_task(store(MirrorMode::PrimaryFirst).get(kKey)), record_bytes("remote"));
    EXPECT_EQ(mirror_copy(), std::nullopt);

    // Offline later, the older "local" copy is no longer there to be served as current.
    primary->fail(BlobStoreOperation::Get, StorageError::offline());
    EXPECT_EQ(run_task(store(MirrorMode::PrimaryFirst).get(kKey)),
              std::unexpected(StorageError::not_found()));
}

bool is_state_key(std::string_view key) {
    return key == kKey;
}

// Records other devices rewrite are read from the primary while it answers, whatever the mode.
TEST_F(MirrorStoreTest, PrimaryFirstKeysReadThePrimaryFirstInMirrorFirstMode) {
    arrange(Holds::Record, Holds::Record);
    MirrorStore pair(primary, mirror, MirrorMode::MirrorFirst, is_state_key);

    EXPECT_EQ(run_task(pair.get(kKey)), record_bytes("remote"));
    EXPECT_EQ(mirror->calls(BlobStoreOperation::Get), 0u);
    EXPECT_EQ(mirror_copy(), record_bytes("remote"));

    const Bytes other = record_bytes("local key material");
    ASSERT_TRUE(run_task(mirror->put("disks/d1/dk", other)));
    EXPECT_EQ(run_task(pair.get("disks/d1/dk")), other);
    EXPECT_EQ(primary->calls(BlobStoreOperation::Get), 1u);

    primary->fail(BlobStoreOperation::Get, StorageError::offline());
    EXPECT_EQ(run_task(pair.get(kKey)), record_bytes("remote"));
    EXPECT_EQ(mirror->calls(BlobStoreOperation::Get), 2u);
}

// A stale copy that could not be dropped is passed over until the mirror holds the key again.
TEST_F(MirrorStoreTest, StaleMirrorCopyIsNotReadFirst) {
    arrange(Holds::Record, Holds::Record);
    mirror->fail(BlobStoreOperation::Put, kMirrorFault);
    mirror->fail(BlobStoreOperation::Remove, kMirrorFault);
    MirrorStore pair = store(MirrorMode::MirrorFirst);
    const Bytes newer = record_bytes("new");

    ASSERT_TRUE(run_task(pair.put(kKey, newer)));
    EXPECT_EQ(mirror_copy(), record_bytes("local"));
    EXPECT_EQ(run_task(pair.get(kKey)), newer);
    EXPECT_EQ(run_task(pair.get(kKey)), newer);
    EXPECT_EQ(mirror->calls(BlobStoreOperation::Get), 0u);

    mirror->heal(BlobStoreOperation::Put);
    EXPECT_EQ(run_task(pair.get(kKey)), newer);  // copied to the mirror at last
    EXPECT_EQ(mirror_copy(), newer);
    primary->fail(BlobStoreOperation::Get, kPrimaryFault);
    EXPECT_EQ(run_task(pair.get(kKey)), newer);
    EXPECT_EQ(mirror->calls(BlobStoreOperation::Get), 1u);
}

TEST_F(MirrorStoreTest, WritesGoToThePrimaryThenThroughToTheMirror) {
    arrange(Holds::Record, Holds::Record);
    const Bytes bytes = record_bytes("new");
    for (const MirrorMode mode : {MirrorMode::PrimaryFirst, MirrorMode::MirrorFirst}) {
        ASSERT_TRUE(run_task(store(mode).put(kKey, bytes)));
        EXPECT_EQ(primary->versions(kKey).back().bytes, bytes);
        EXPECT_FALSE(primary->versions(kKey).back().checkpoint);
        EXPECT_EQ(mirror_copy(), bytes);
    }
}

TEST_F(MirrorStoreTest, CheckpointIsAPlainPutInTheMirror) {
    const Bytes bytes = record_bytes("full");
    ASSERT_TRUE(run_task(store(MirrorMode::MirrorFirst).put_checkpoint(kKey, bytes)));
    EXPECT_EQ(primary->calls(BlobStoreOperation::PutCheckpoint), 1u);
    EXPECT_EQ(primary->calls(BlobStoreOperation::Put), 0u);
    EXPECT_TRUE(primary->versions(kKey).back().checkpoint);
    EXPECT_EQ(mirror->calls(BlobStoreOperation::Put), 1u);
    EXPECT_EQ(mirror->calls(BlobStoreOperation::PutCheckpoint), 0u);
    EXPECT_EQ(mirror->versions(kKey), (std::vector<StoredVersion>{{1, bytes, false}}));
}

TEST_F(MirrorStoreTest, FailedPrimaryWriteLeavesTheMirrorUntouched) {
    const Bytes bytes = record_bytes("new");
    for (const StorageError& failure : {StorageError::offline(), kPrimaryFault}) {
        for (const bool checkpoint : {false, true}) {
            SCOPED_TRACE(failure.message() + (checkpoint ? " checkpoint" : ""));
            primary = std::make_shared<MemoryStore>();
            mirror = std::make_shared<MemoryStore>();
            arrange(Holds::Nothing, Holds::Record);
            primary->fail(checkpoint ? BlobStoreOperation::PutCheckpoint : BlobStoreOperation::Put,
                          failure);
            MirrorStore pair = store(MirrorMode::PrimaryFirst);
            const std::uint64_t mirror_puts = mirror->calls(BlobStoreOperation::Put);

            EXPECT_EQ(
                run_task(checkpoint ? pair.put_checkpoint(kKey, bytes) : pair.put(kKey, bytes)),
                std::unexpected(failure));
            EXPECT_EQ(mirror_copy(), record_bytes("local"));
            EXPECT_EQ(mirror->calls(BlobStoreOperation::Put), mirror_puts);
            EXPECT_EQ(mirror->calls(BlobStoreOperation::Remove), 0u);
        }
    }
}

// The write itself succeeded; what the mirror held before must not outlive it.
TEST_F(MirrorStoreTest, FailedWriteThroughSucceedsAndDropsTheMirrorsOlderCopy) {
    const Bytes bytes = record_bytes("new");
    for (const bool checkpoint : {false, true}) {
        SCOPED_TRACE(checkpoint ? "put_checkpoint" : "put");
        primary = std::make_shared<MemoryStore>();
        mirror = std::make_shared<MemoryStore>();
        arrange(Holds::Record, Holds::Record);
        mirror->fail(BlobStoreOperation::Put, kMirrorFault);
        MirrorStore pair = store(MirrorMode::MirrorFirst);

        EXPECT_TRUE(
            run_task(checkpoint ? pair.put_checkpoint(kKey, bytes) : pair.put(kKey, bytes)));
        EXPECT_EQ(primary->versions(kKey).back().bytes, bytes);
        EXPECT_EQ(mirror_copy(), std::nullopt);

        // A mirror-first read now reaches the primary instead of the older local copy.
        mirror->heal(BlobStoreOperation::Put);
        EXPECT_EQ(run_task(pair.get(kKey)), bytes);
    }
}

TEST_F(MirrorStoreTest, RemovalsRunOnThePrimaryThenOnTheMirror) {
    using enum BlobStoreOperation;
    const struct {
        BlobStoreOperation op;
        std::string_view argument;
    } removals[] = {{Remove, kKey}, {RemovePrefix, "disks/d1/"}, {RemovePrefixSecure, "disks/d1/"}};
    const auto run = [](MirrorStore& pair, BlobStoreOperation op, std::string_view argument) {
        if (op == Remove) return run_task(pair.remove(argument));
        if (op == RemovePrefix) return run_task(pair.remove_prefix(argument));
        return run_task(pair.remove_prefix_secure(argument));
    };
    const struct {
        std::optional<StorageError> primary_failure;
        bool mirror_fails;
        bool mirror_asked;
    } outcomes[] = {
        {std::nullopt, false, true},
        {std::nullopt, true, true},
        {StorageError::offline(), false, false},
        {kPrimaryFault, false, false},
    };
    for (const auto& removal : removals) {
        for (const auto& outcome : outcomes) {
            SCOPED_TRACE(
                ::testing::Message()
                << "op " << static_cast<int>(removal.op) << ", "
                << (outcome.primary_failure ? outcome.primary_failure->message() : "primary ok")
                << (outcome.mirror_fails ? ", mirror fails" : ""));
            primary = std::make_shared<MemoryStore>();
            mirror = std::make_shared<MemoryStore>();
            arrange(Holds::Record, Holds::Record);
            if (outcome.primary_failure) primary->fail(removal.op, *outcome.primary_failure);
            if (outcome.mirror_fails) mirror->fail(removal.op, kMirrorFault);
            MirrorStore pair = store(MirrorMode::PrimaryFirst);

            const Result<void> removed = run(pair, removal.op, removal.argument);
            if (outcome.primary_failure) {
                EXPECT_EQ(removed, std::unexpected(*outcome.primary_failure));
            } else {
                EXPECT_TRUE(removed);
            }
            // The same operation on each store: a secure removal is secure on both.
            for (const BlobStoreOperation op : {Remove, RemovePrefix, RemovePrefixSecure}) {
                const bool called = op == removal.op;
                EXPECT_EQ(primary->calls(op), called ? 1u : 0u);
                EXPECT_EQ(mirror->calls(op), called && outcome.mirror_asked ? 1u : 0u);
            }
            const bool mirror_emptied = outcome.mirror_asked && !outcome.mirror_fails;
            EXPECT_EQ(mirror_copy(),
                      mirror_emptied ? std::nullopt : std::optional(record_bytes("local")));
        }
    }
}

TEST_F(MirrorStoreTest, HistoryAndTimeTravelAreThePrimarys) {
    arrange(Holds::Record, Holds::Record);
    const Bytes later = record_bytes("later");
    ASSERT_TRUE(run_task(primary->put(kKey, later)));
    MirrorStore pair = store(MirrorMode::MirrorFirst);

    const Result<std::vector<std::uint64_t>> stamps = run_task(pair.history(kKey));
    ASSERT_TRUE(stamps);
    EXPECT_EQ(*stamps, *run_task(primary->history(kKey)));
    EXPECT_EQ(run_task(pair.get_at(kKey, stamps->front())), record_bytes("remote"));
    EXPECT_EQ(mirror->calls(BlobStoreOperation::History) + mirror->calls(BlobStoreOperation::GetAt),
              0u);

    primary->fail(BlobStoreOperation::GetAt, StorageError::offline());
    EXPECT_EQ(run_task(pair.get_at(kKey, stamps->front())),
              std::unexpected(StorageError::offline()));
}

TEST_F(MirrorStoreTest, GivesNoVersionTagSinceEitherStoreMayAnswerAGet) {
    arrange(Holds::Record, Holds::Record);
    const Result<std::optional<VersionTag>> untagged(std::nullopt);
    for (const MirrorMode mode : {MirrorMode::PrimaryFirst, MirrorMode::MirrorFirst}) {
        MirrorStore pair = store(mode);
        EXPECT_EQ(run_task(pair.version_tag(kKey)), untagged);
    }
}

// The cloud space opened without a connection: the mirror serves, nothing is written.
TEST_F(MirrorStoreTest, OverTheOfflineStoreReadsComeFromTheMirrorAndWritesFail) {
    arrange(Holds::Nothing, Holds::Record);
    MirrorStore pair(std::make_shared<OfflineStore>(), mirror, MirrorMode::PrimaryFirst);
    const Bytes bytes = record_bytes("new");
    const auto offline = std::unexpected(StorageError::offline());

    EXPECT_EQ(run_task(pair.get(kKey)), record_bytes("local"));
    EXPECT_EQ(run_task(pair.get("catalog")), std::unexpected(StorageError::not_found()));
    EXPECT_EQ(run_task(pair.put(kKey, bytes)), offline);
    EXPECT_EQ(run_task(pair.put_checkpoint(kKey, bytes)), offline);
    EXPECT_EQ(run_task(pair.remove(kKey)), offline);
    EXPECT_EQ(run_task(pair.remove_prefix("disks/")), offline);
    EXPECT_EQ(run_task(pair.remove_prefix_secure("disks/")), offline);
    EXPECT_EQ(mirror->versions(kKey).size(), 1u);
    EXPECT_EQ(run_task(pair.history(kKey)), std::vector<std::uint64_t>{});
    EXPECT_EQ(run_task(pair.get_at(kKey, 1)),
              std::unexpected(StorageError::unsupported("time-travel non disponibile offline")));
}

}  // namespace
}  // namespace velmora::storage::mirror_store_test
