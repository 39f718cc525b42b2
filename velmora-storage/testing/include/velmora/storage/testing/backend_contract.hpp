#pragma once
// The behaviour every StorageBackend must keep, as a typed GoogleTest suite. A back end's test
// file defines a maker: a default-constructible type that owns what the back end needs for one
// test (a temporary folder, a fake server) and has `std::shared_ptr<StorageBackend> make()`.
// Then:
//
//   using namespace velmora::storage::testing;  // the macro names the suite unqualified
//   INSTANTIATE_TYPED_TEST_SUITE_P(Local, BackendContract, LocalBackendMaker);
//
// Keys used here are plain segment keys ("disks/d1/obj/a"), so folder-based and flat stores
// must agree on every outcome. The header may be included by several test files of one binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

template <class Maker>
class BackendContract : public ::testing::Test {
  protected:
    BackendContract() : backend_(maker_.make()) {}

    void put(std::string_view key, std::string_view content) {
        const std::vector<std::uint8_t> bytes = bytes_of(content);
        ASSERT_TRUE(run_task(backend_->put(key, bytes))) << key;
    }

    Result<std::vector<std::uint8_t>> get(std::string_view key) {
        return run_task(backend_->get(key));
    }

    // The listed keys in sorted order, since the listing order is the back end's.
    std::vector<std::string> sorted_list(std::string_view prefix) {
        Result<std::vector<std::string>> keys = run_task(backend_->list(prefix));
        EXPECT_TRUE(keys) << keys.error().message();
        if (!keys) return {};
        std::sort(keys->begin(), keys->end());
        return *keys;
    }

    void put_disk_layout() {
        for (const char* key : {"catalog", "disks/d1/state", "disks/d1/obj/a", "disks/d1/obj/b",
                                "disks/d10/state", "disks/d2/state"}) {
            put(key, key);
        }
    }

    Maker maker_;
    std::shared_ptr<StorageBackend> backend_;
};

TYPED_TEST_SUITE_P(BackendContract);

TYPED_TEST_P(BackendContract, PutThenGetGivesTheSameBytes) {
    std::vector<std::uint8_t> binary(256);
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i);
    const std::vector<std::uint8_t> large(3 << 20, 0xa5);
    const struct {
        std::string_view key;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"catalog", bytes_of("catalogo")},
        {"disks/d1/obj/a", binary},
        {"disks/d1/empty", {}},
        {"disks/d1/large", large},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run_task(this->backend_->put(c.key, c.bytes))) << c.key;
    }
    for (const auto& c : cases) {
        const Result<std::vector<std::uint8_t>> read = this->get(c.key);
        ASSERT_TRUE(read) << c.key << ": " << read.error().message();
        EXPECT_EQ(*read, c.bytes) << c.key;
    }
}

TYPED_TEST_P(BackendContract, PutReplacesTheObject) {
    this->put("disks/d1/state", "a longer first content");
    this->put("disks/d1/state", "second");
    EXPECT_EQ(this->get("disks/d1/state"), bytes_of("second"));
    EXPECT_EQ(this->sorted_list("disks/"), std::vector<std::string>{"disks/d1/state"});
}

TYPED_TEST_P(BackendContract, MissingKeyIsNotFoundAndItsRemovalSucceeds) {
    EXPECT_EQ(this->get("disks/d1/never"), std::unexpected(StorageError::not_found()));
    EXPECT_TRUE(run_task(this->backend_->remove("disks/d1/never")));

    this->put("disks/d1/state", "x");
    ASSERT_TRUE(run_task(this->backend_->remove("disks/d1/state")));
    EXPECT_EQ(this->get("disks/d1/state"), std::unexpected(StorageError::not_found()));
    EXPECT_TRUE(run_task(this->backend_->remove("disks/d1/state")));
}

TYPED_TEST_P(BackendContract, ListGivesWholeKeysThatBeginWithThePrefix) {
    this->put_disk_layout();
    using Keys = std::vector<std::string>;
    EXPECT_EQ(this->sorted_list(""), (Keys{"catalog", "disks/d1/obj/a", "disks/d1/obj/b",
                                           "disks/d1/state", "disks/d10/state", "disks/d2/state"}));
    EXPECT_EQ(this->sorted_list("disks/d1/"),
              (Keys{"disks/d1/obj/a", "disks/d1/obj/b", "disks/d1/state"}));
    EXPECT_EQ(this->sorted_list("disks/d1"),
              (Keys{"disks/d1/obj/a", "disks/d1/obj/b", "disks/d1/state", "disks/d10/state"}));
    EXPECT_EQ(this->sorted_list("disks/d3/"), Keys{});
}

TYPED_TEST_P(BackendContract, RemovePrefixRemovesExactlyThePrefixKeys) {
    this->put_disk_layout();
    ASSERT_TRUE(run_task(this->backend_->remove_prefix("disks/d1/")));
    EXPECT_EQ(this->sorted_list(""),
              (std::vector<std::string>{"catalog", "disks/d10/state", "disks/d2/state"}));
    EXPECT_EQ(this->get("disks/d1/obj/a"), std::unexpected(StorageError::not_found()));
    EXPECT_EQ(this->get("disks/d10/state"), bytes_of("disks/d10/state"));
}

TYPED_TEST_P(BackendContract, RemovePrefixSecureRemovesLikeRemovePrefix) {
    this->put_disk_layout();
    ASSERT_TRUE(run_task(this->backend_->remove_prefix_secure("disks/d1/")));
    EXPECT_EQ(this->sorted_list(""),
              (std::vector<std::string>{"catalog", "disks/d10/state", "disks/d2/state"}));
    EXPECT_EQ(this->get("disks/d10/state"), bytes_of("disks/d10/state"));
}

TYPED_TEST_P(BackendContract, RemovingAnEmptyPrefixSucceeds) {
    this->put("catalog", "x");
    EXPECT_TRUE(run_task(this->backend_->remove_prefix("disks/none/")));
    EXPECT_TRUE(run_task(this->backend_->remove_prefix_secure("disks/none/")));
    EXPECT_EQ(this->sorted_list(""), std::vector<std::string>{"catalog"});
}

TYPED_TEST_P(BackendContract, IdFromPutReturningIdFindsTheObject) {
    const std::vector<std::uint8_t> bytes = bytes_of("frammento");
    const Result<std::optional<std::string>> id =
        run_task(this->backend_->put_returning_id("disks/d1/obj/a", bytes));
    ASSERT_TRUE(id) << id.error().message();
    std::optional<std::string_view> hint;
    if (*id) hint = **id;
    EXPECT_EQ(run_task(this->backend_->get_with_hint("disks/d1/obj/a", hint)), bytes);
    EXPECT_EQ(run_task(this->backend_->get_with_hint("disks/d1/obj/a", std::nullopt)), bytes);
}

TYPED_TEST_P(BackendContract, GetIntoReadsTheObjectIntoTheBufferFront) {
    std::vector<std::uint8_t> large(300'000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    const struct {
        std::vector<std::uint8_t> object;
        std::size_t capacity;
    } cases[] = {
        {bytes_of("frammento"), 64},  // shorter than the buffer
        {bytes_of("frammento"), 9},   // exactly the buffer
        {{}, 8},
        {large, large.size()},
        {large, large.size() + 1},
    };
    for (const auto& c : cases) {
        const Result<std::optional<std::string>> id =
            run_task(this->backend_->put_returning_id("disks/d1/obj/a", c.object));
        ASSERT_TRUE(id) << id.error().message();
        std::optional<std::string_view> hint;
        if (*id) hint = **id;
        std::vector<std::uint8_t> buffer(c.capacity, 0xee);
        const Result<std::size_t> read =
            run_task(this->backend_->get_into("disks/d1/obj/a", hint, buffer));
        ASSERT_TRUE(read) << c.object.size() << ": " << read.error().message();
        ASSERT_EQ(*read, c.object.size());
        EXPECT_TRUE(std::ranges::equal(std::span(buffer).first(*read), c.object))
            << c.object.size();
    }
}

TYPED_TEST_P(BackendContract, GetIntoOfAMissingOrLongerObjectFailsWithinTheBuffer) {
    std::vector<std::uint8_t> room(12, 0xee);
    const std::span<std::uint8_t> buffer = std::span(room).first(9);
    EXPECT_EQ(run_task(this->backend_->get_into("disks/d1/never", std::nullopt, buffer)),
              std::unexpected(StorageError::not_found()));

    this->put("disks/d1/obj/a", "dieci byte");
    EXPECT_EQ(run_task(this->backend_->get_into("disks/d1/obj/a", std::nullopt, buffer)),
              std::unexpected(longer_than_buffer(9)));
    EXPECT_EQ(std::vector(room.begin() + 9, room.end()), std::vector<std::uint8_t>(3, 0xee));
}

// A buffer used again still holds the last object read; a damaged or shorter object read over
// it must not pass for the good one.
TYPED_TEST_P(BackendContract, GetIntoOfADamagedObjectFailsItsHashOverAReusedBuffer) {
    const std::vector<std::uint8_t> good = bytes_of("frammento integro");
    const auto good_hash = crypto::content_hash(good);
    std::vector<std::uint8_t> flipped = good;
    flipped[4] ^= 0x01;
    const std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
    for (const std::vector<std::uint8_t>& damaged : {flipped, cut}) {
        ASSERT_TRUE(run_task(this->backend_->put("disks/d1/obj/a", damaged)));
        std::vector<std::uint8_t> buffer = good;
        const Result<std::size_t> read =
            run_task(this->backend_->get_into("disks/d1/obj/a", std::nullopt, buffer));
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_NE(crypto::content_hash(std::span(buffer).first(*read)), good_hash)
            << damaged.size();
    }
}

TYPED_TEST_P(BackendContract, QuotaCountsStoredBytesWhenItReportsUse) {
    this->put("disks/d1/obj/a", std::string(1000, 'x'));
    const Result<QuotaInfo> quota = run_task(this->backend_->quota());
    ASSERT_TRUE(quota) << quota.error().message();
    if (quota->used) {
        EXPECT_GE(*quota->used, 1000u);
    }
}

TYPED_TEST_P(BackendContract, OneHandleServesConcurrentTasks) {
    constexpr int kTasks = 32;
    std::atomic<int> good{0};
    boost::asio::thread_pool pool(4);
    for (int i = 0; i < kTasks; ++i) {
        // The closure is handed to co_spawn, which keeps it alive while its coroutine runs.
        auto round_trip = [backend = this->backend_, i]() -> Task<bool> {
            const std::string key = "disks/d1/obj/" + std::to_string(i);
            const std::vector<std::uint8_t> bytes(4096 + i, static_cast<std::uint8_t>(i));
            if (!co_await backend->put(key, bytes)) co_return false;
            co_return (co_await backend->get(key)) == bytes;
        };
        boost::asio::co_spawn(pool, std::move(round_trip),
                              [&good](std::exception_ptr failure, bool ok) {
                                  if (!failure && ok) ++good;
                              });
    }
    pool.join();
    EXPECT_EQ(good.load(), kTasks);
    EXPECT_EQ(this->sorted_list("disks/d1/obj/").size(), static_cast<std::size_t>(kTasks));
}

REGISTER_TYPED_TEST_SUITE_P(BackendContract, PutThenGetGivesTheSameBytes, PutReplacesTheObject,
                            MissingKeyIsNotFoundAndItsRemovalSucceeds,
                            ListGivesWholeKeysThatBeginWithThePrefix,
                            RemovePrefixRemovesExactlyThePrefixKeys,
                            RemovePrefixSecureRemovesLikeRemovePrefix,
                            RemovingAnEmptyPrefixSucceeds, IdFromPutReturningIdFindsTheObject,
                            GetIntoReadsTheObjectIntoTheBufferFront,
                            GetIntoOfAMissingOrLongerObjectFailsWithinTheBuffer,
                            GetIntoOfADamagedObjectFailsItsHashOverAReusedBuffer,
                            QuotaCountsStoredBytesWhenItReportsUse, OneHandleServesConcurrentTasks);

}  // namespace velmora::storage::testing
