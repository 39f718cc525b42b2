#pragma once
// The behaviour every BlobStore must keep, as a typed GoogleTest suite. A store's test file
// defines a maker: a default-constructible type that owns what the store needs for one test (a
// temporary folder, a fake server) and has `std::shared_ptr<BlobStore> make()`. Then:
//
//   using namespace velmora::storage::testing;  // the macro names the suite unqualified
//   INSTANTIATE_TYPED_TEST_SUITE_P(Local, BlobStoreContract, LocalStoreMaker);
//
// A maker whose store gives version tags says so with `static constexpr bool kVersionTags =
// true;`; the suite holds every other store to giving none.
//
// Keys are the record keys a space uses ("catalog", "disks/{id}/state", journal entries under
// "disks/{id}/jrnl/"); prefixes end in "/", so flat and folder-based stores agree. The header may
// be included by several test files of one binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::testing {

inline std::vector<std::uint8_t> record_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

template <class Maker>
constexpr bool gives_version_tags() {
    if constexpr (requires { Maker::kVersionTags; }) {
        return Maker::kVersionTags;
    } else {
        return false;
    }
}

template <class Maker>
class BlobStoreContract : public ::testing::Test {
  protected:
    BlobStoreContract() : store_(maker_.make()) {}

    void put(std::string_view key, std::string_view content) {
        const std::vector<std::uint8_t> bytes = record_bytes(content);
        ASSERT_TRUE(run_task(store_->put(key, bytes))) << key;
    }

    Result<std::vector<std::uint8_t>> get(std::string_view key) {
        return run_task(store_->get(key));
    }

    Result<std::optional<VersionTag>> tag(std::string_view key) {
        return run_task(store_->version_tag(key));
    }

    // The key's tag once the store gives one: a store may hold it back while the record's last
    // write is too recent to tell apart from a later one (a file's times move in clock ticks).
    VersionTag settled_tag(std::string_view key) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            const Result<std::optional<VersionTag>> given = tag(key);
            if (!given) {
                ADD_FAILURE() << key << ": " << given.error().message();
                return {};
            }
            if (*given) return **given;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << key << ": never tagged";
        return {};
    }

    // Each record's content is its own key, so a survivor shows which record it is.
    void put_space_layout() {
        for (const std::string_view key : kLayout) put(key, key);
    }

    // The layout's keys that still read back their own content; every other key must be gone.
    std::vector<std::string> surviving_keys() {
        std::vector<std::string> survivors;
        for (const std::string_view key : kLayout) {
            const Result<std::vector<std::uint8_t>> read = get(key);
            if (read == record_bytes(key)) {
                survivors.emplace_back(key);
            } else {
                EXPECT_EQ(read, std::unexpected(StorageError::not_found())) << key;
            }
        }
        return survivors;
    }

    static constexpr std::string_view kLayout[] = {
        "catalog",
        "dimensioni",
        "disks/d1/dk",
        "disks/d1/state",
        "disks/d1/jrnl/00000000000000000000",
        "disks/d1/jrnl/00000000000000000001",
        "disks/d10/state",
        "disks/d2/state",
    };

    Maker maker_;
    std::shared_ptr<BlobStore> store_;
};

TYPED_TEST_SUITE_P(BlobStoreContract);

TYPED_TEST_P(BlobStoreContract, PutThenGetGivesTheSameBytes) {
    std::vector<std::uint8_t> binary(256);
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i);
    const struct {
        std::string_view key;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"catalog", record_bytes("catalogo")},
        {"disks/d1/dk", binary},
        {"disks/d1/jrnl/00000000000000000000", {}},
        {"disks/d1/state", std::vector<std::uint8_t>(1 << 20, 0x5a)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run_task(this->store_->put(c.key, c.bytes))) << c.key;
    }
    for (const auto& c : cases) {
        const Result<std::vector<std::uint8_t>> read = this->get(c.key);
        ASSERT_TRUE(read) << c.key << ": " << read.error().message();
        EXPECT_EQ(*read, c.bytes) << c.key;
    }
}

TYPED_TEST_P(BlobStoreContract, PutReplacesTheRecord) {
    this->put("disks/d1/state", "a longer first state");
    this->put("disks/d1/state", "second");
    EXPECT_EQ(this->get("disks/d1/state"), record_bytes("second"));
}

TYPED_TEST_P(BlobStoreContract, PutCheckpointStoresLikePut) {
    this->put("disks/d1/state", "before");
    const std::vector<std::uint8_t> full = record_bytes("full state");
    ASSERT_TRUE(run_task(this->store_->put_checkpoint("disks/d1/state", full)));
    EXPECT_EQ(this->get("disks/d1/state"), full);
}

// A new journal entry, in a folder nothing was put into yet, and one over what a cut write left.
TYPED_TEST_P(BlobStoreContract, PutNewStoresLikePutAndReplacesWhatStandsAtTheKey) {
    const std::vector<std::uint8_t> entry = record_bytes("entry");
    ASSERT_TRUE(run_task(this->store_->put_new("disks/d1/jrnl/00000000000000000000", entry)));
    EXPECT_EQ(this->get("disks/d1/jrnl/00000000000000000000"), entry);

    this->put("disks/d1/jrnl/00000000000000000001", "a torn entry, longer than the new one");
    ASSERT_TRUE(run_task(this->store_->put_new("disks/d1/jrnl/00000000000000000001", entry)));
    EXPECT_EQ(this->get("disks/d1/jrnl/00000000000000000001"), entry);
}

TYPED_TEST_P(BlobStoreContract, MissingKeyIsNotFoundAndItsRemovalSucceeds) {
    EXPECT_EQ(this->get("disks/d1/never"), std::unexpected(StorageError::not_found()));
    EXPECT_TRUE(run_task(this->store_->remove("disks/d1/never")));

    this->put("disks/d1/state", "x");
    this->put("disks/d1/dk", "k");
    ASSERT_TRUE(run_task(this->store_->remove("disks/d1/state")));
    EXPECT_EQ(this->get("disks/d1/state"), std::unexpected(StorageError::not_found()));
    EXPECT_EQ(this->get("disks/d1/dk"), record_bytes("k"));
    EXPECT_TRUE(run_task(this->store_->remove("disks/d1/state")));
}

TYPED_TEST_P(BlobStoreContract, RemovePrefixRemovesExactlyThePrefixRecords) {
    using Keys = std::vector<std::string>;
    const Keys after_d1 = {"catalog", "dimensioni", "disks/d10/state", "disks/d2/state"};
    const Keys after_journal = {"catalog",        "dimensioni",      "disks/d1/dk",
                                "disks/d1/state", "disks/d10/state", "disks/d2/state"};
    const struct {
        bool secure;
        std::string_view prefix;
        const Keys& survivors;
    } cases[] = {
        {false, "disks/d1/", after_d1},
        {true, "disks/d1/", after_d1},
        {false, "disks/d1/jrnl/", after_journal},
        {true, "disks/d1/jrnl/", after_journal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.prefix << (c.secure ? " secure" : ""));
        this->put_space_layout();
        const Result<void> removed =
            run_task(c.secure ? this->store_->remove_prefix_secure(c.prefix)
                              : this->store_->remove_prefix(c.prefix));
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(this->surviving_keys(), c.survivors);
    }
}

TYPED_TEST_P(BlobStoreContract, RemovingAPrefixThatHoldsNothingSucceeds) {
    this->put("catalog", "x");
    EXPECT_TRUE(run_task(this->store_->remove_prefix("disks/none/")));
    EXPECT_TRUE(run_task(this->store_->remove_prefix_secure("disks/none/")));
    EXPECT_EQ(this->get("catalog"), record_bytes("x"));
}

// A store without versions lists none; one with versions reads each listed stamp back as one of
// the written contents, the current one among them.
TYPED_TEST_P(BlobStoreContract, HistoryStampsReadBackWrittenVersions) {
    const std::vector<std::vector<std::uint8_t>> written = {record_bytes("delta"),
                                                            record_bytes("full state")};
    ASSERT_TRUE(run_task(this->store_->put("disks/d1/state", written[0])));
    ASSERT_TRUE(run_task(this->store_->put_checkpoint("disks/d1/state", written[1])));

    const Result<std::vector<std::uint64_t>> stamps =
        run_task(this->store_->history("disks/d1/state"));
    ASSERT_TRUE(stamps) << stamps.error().message();
    bool current_seen = stamps->empty();
    for (const std::uint64_t stamp : *stamps) {
        const Result<std::vector<std::uint8_t>> old =
            run_task(this->store_->get_at("disks/d1/state", stamp));
        ASSERT_TRUE(old) << stamp << ": " << old.error().message();
        EXPECT_NE(std::ranges::find(written, *old), written.end()) << stamp;
        current_seen = current_seen || *old == written[1];
    }
    EXPECT_TRUE(current_seen);
}

TYPED_TEST_P(BlobStoreContract, OneHandleServesConcurrentTasks) {
    constexpr int kTasks = 32;
    std::atomic<int> good{0};
    boost::asio::thread_pool pool(4);
    for (int i = 0; i < kTasks; ++i) {
        // The closure is handed to co_spawn, which keeps it alive while its coroutine runs.
        auto round_trip = [store = this->store_, i]() -> Task<bool> {
            const std::string key = "disks/d1/jrnl/" + std::to_string(i);
            const std::vector<std::uint8_t> bytes(512 + i, static_cast<std::uint8_t>(i));
            if (!co_await store->put(key, bytes)) co_return false;
            co_return (co_await store->get(key)) == bytes;
        };
        boost::asio::co_spawn(pool, std::move(round_trip),
                              [&good](std::exception_ptr failure, bool ok) {
                                  if (!failure && ok) ++good;
                              });
    }
    pool.join();
    EXPECT_EQ(good.load(), kTasks);
}

// A store with tags keeps a record's tag while nothing writes it and changes it at a write, a
// rewrite of the same bytes and a removal; a store without tags says so rather than failing.
TYPED_TEST_P(BlobStoreContract, VersionTagsChangeAtEveryWriteOfTheRecord) {
    constexpr std::string_view key = "disks/d1/state";
    this->put(key, "stato");
    if constexpr (!gives_version_tags<TypeParam>()) {
        const Result<std::optional<VersionTag>> untagged(std::nullopt);
        EXPECT_EQ(this->tag(key), untagged);
        EXPECT_EQ(this->tag("disks/d1/never"), untagged);
        return;
    }
    const VersionTag written = this->settled_tag(key);
    this->put("disks/d1/dk", "chiave");
    EXPECT_EQ(this->settled_tag(key), written);

    this->put(key, "stato");
    const VersionTag rewritten = this->settled_tag(key);
    EXPECT_NE(rewritten, written);

    ASSERT_TRUE(run_task(this->store_->remove(key)));
    EXPECT_EQ(this->tag(key), std::unexpected(StorageError::not_found()));
    this->put(key, "stato");
    const VersionTag put_again = this->settled_tag(key);
    EXPECT_NE(put_again, written);
    EXPECT_NE(put_again, rewritten);
}

REGISTER_TYPED_TEST_SUITE_P(BlobStoreContract, PutThenGetGivesTheSameBytes, PutReplacesTheRecord,
                            PutCheckpointStoresLikePut,
                            PutNewStoresLikePutAndReplacesWhatStandsAtTheKey,
                            MissingKeyIsNotFoundAndItsRemovalSucceeds,
                            RemovePrefixRemovesExactlyThePrefixRecords,
                            RemovingAPrefixThatHoldsNothingSucceeds,
                            HistoryStampsReadBackWrittenVersions, OneHandleServesConcurrentTasks,
                            VersionTagsChangeAtEveryWriteOfTheRecord);

}  // namespace velmora::storage::testing
