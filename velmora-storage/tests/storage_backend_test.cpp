/*
 * Pins down what the storage back-end interface does when a back end implements just the required
 * operations. An in-memory back end logs each put, get, remove and list before acting on it, and
 * can be told to fail one exact call. The tests run a default operation to completion with
 * run_task, then compare its result, the call log and the objects left over, which shows both the
 * order of the calls and where a failure stopped them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::storage_backend_test {
namespace {

using testing::run_task;
using Calls = std::vector<std::string>;

// Implements only what a back end must, in memory, so every other operation is the interface's
// default. Records each call as "operation argument" and fails the calls named in `failures`.
class RecordingBackend : public StorageBackend {
  public:
    std::string id() const override { return "prova:1"; }

    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override {
        // The failure check comes before the map is touched, so a put that fails stores nothing.
        if (auto failure = record("put", key)) co_return std::unexpected(*failure);
        objects[std::string(key)].assign(bytes.begin(), bytes.end());
        co_return Result<void>{};
    }

    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        if (auto failure = record("get", key)) co_return std::unexpected(*failure);
        const auto found = objects.find(std::string(key));
        if (found == objects.end()) co_return std::unexpected(StorageError::not_found());
        co_return found->second;
    }

    Task<Result<void>> remove(std::string_view key) override {
        if (auto failure = record("remove", key)) co_return std::unexpected(*failure);
        // Erasing a key that is not there is no error here, so removal reports not_found only when
        // a test asks for it.
        objects.erase(std::string(key));
        co_return Result<void>{};
    }

    Task<Result<QuotaInfo>> quota() override { co_return QuotaInfo{}; }

    Task<Result<std::vector<std::string>>> list(std::string_view prefix) override {
        if (auto failure = record("list", prefix)) co_return std::unexpected(*failure);
        std::vector<std::string> keys;
        // The map iterates in ascending key order, so listings come out sorted; the expected call
        // sequences in the removal tests depend on this.
        for (const auto& [key, bytes] : objects) {
            if (key.starts_with(prefix)) keys.push_back(key);
        }
        co_return keys;
    }

    std::map<std::string, std::vector<std::uint8_t>> objects;
    // Keyed by the whole call as logged, for example "remove p/b", so one key can fail while its
    // neighbours succeed.
    std::map<std::string, StorageError> failures;
    Calls calls;

  private:
    std::optional<StorageError> record(std::string_view operation, std::string_view argument) {
        std::string call = std::string(operation) + " " + std::string(argument);
        // Logged before the failure lookup, so a call that fails still shows up in `calls`.
        calls.push_back(call);
        const auto failure = failures.find(call);
        if (failure == failures.end()) return std::nullopt;
        return failure->second;
    }
};

class StorageBackendDefaultsTest : public ::testing::Test {
  protected:
    void store(std::initializer_list<std::string> keys) {
        // Writes straight into the map instead of calling put, so the setup leaves no entries in
        // the call log.
        for (const std::string& key : keys) backend.objects[key] = {1, 2, 3};
    }

    RecordingBackend backend;
};

TEST_F(StorageBackendDefaultsTest, RemovePrefixOfNothingListsOnceAndDeletesNothing) {
    store({"altro/x"});
    EXPECT_TRUE(run_task(backend.remove_prefix("disks/d1/")));
    // The unrelated key does not match the prefix, so the listing is empty and no remove follows
    // it.
    EXPECT_EQ(backend.calls, Calls{"list disks/d1/"});
    EXPECT_EQ(backend.objects.size(), 1u);
}

TEST_F(StorageBackendDefaultsTest, RemovePrefixDeletesListedKeysInOrder) {
    store({"p/a", "p/b", "q/c"});
    EXPECT_TRUE(run_task(backend.remove_prefix("p/")));
    EXPECT_EQ(backend.calls, (Calls{"list p/", "remove p/a", "remove p/b"}));
    EXPECT_EQ(backend.objects.size(), 1u);
    EXPECT_TRUE(backend.objects.contains("q/c"));
}

// A NotFound from a delete stops the removal like any other failure.
TEST(StorageBackendDefaultRemovePrefixTest, FirstFailingDeleteEndsItWithThatError) {
    for (const StorageError& error : {StorageError::backend("disco pieno"),
                                      StorageError::not_found(), StorageError::offline()}) {
        RecordingBackend backend;
        for (const char* key : {"p/a", "p/b", "p/c"}) backend.objects[key] = {1};
        backend.failures.emplace("remove p/b", error);

        EXPECT_EQ(run_task(backend.remove_prefix("p/")), std::unexpected(error));
        // The removal reaches "p/b", fails there and never tries "p/c". What was deleted before
        // the failure stays deleted: "p/a" is gone and nothing restores it.
        EXPECT_EQ(backend.calls, (Calls{"list p/", "remove p/a", "remove p/b"}));
        EXPECT_FALSE(backend.objects.contains("p/a"));
        EXPECT_TRUE(backend.objects.contains("p/b"));
        EXPECT_TRUE(backend.objects.contains("p/c"));
    }
}

TEST_F(StorageBackendDefaultsTest, FailedListingEndsRemovePrefixBeforeAnyDelete) {
    store({"p/a"});
    backend.failures.emplace("list p/", StorageError::offline());
    EXPECT_EQ(run_task(backend.remove_prefix("p/")), std::unexpected(StorageError::offline()));
    EXPECT_EQ(backend.calls, Calls{"list p/"});
}

TEST_F(StorageBackendDefaultsTest, RemovePrefixSecureIsRemovePrefix) {
    store({"p/a", "p/b"});
    // The failure on the second key shows that the secure variant makes the same calls and stops
    // at the same place as the plain one.
    backend.failures.emplace("remove p/b", StorageError::offline());
    EXPECT_EQ(run_task(backend.remove_prefix_secure("p/")),
              std::unexpected(StorageError::offline()));
    EXPECT_EQ(backend.calls, (Calls{"list p/", "remove p/a", "remove p/b"}));
}

TEST_F(StorageBackendDefaultsTest, PutReturningIdStoresAndGivesNoId) {
    const std::vector<std::uint8_t> bytes{7, 8};
    const Result<std::optional<std::string>> id = run_task(backend.put_returning_id("k", bytes));
    ASSERT_TRUE(id);
    // The outer result is a success and the inner optional is empty: the bytes were stored, but
    // this back end has no id to offer.
    EXPECT_EQ(*id, std::nullopt);
    EXPECT_EQ(backend.objects.at("k"), bytes);
}

TEST_F(StorageBackendDefaultsTest, PutReturningIdPassesThePutFailureOn) {
    backend.failures.emplace("put k", StorageError::offline());
    const std::vector<std::uint8_t> bytes{7, 8};
    EXPECT_EQ(run_task(backend.put_returning_id("k", bytes)),
              std::unexpected(StorageError::offline()));
    EXPECT_TRUE(backend.objects.empty());
}

TEST_F(StorageBackendDefaultsTest, GetWithHintReadsTheKeyAndIgnoresTheHint) {
    store({"k"});
    EXPECT_EQ(run_task(backend.get_with_hint("k", "id-del-fornitore")),
              (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(run_task(backend.get_with_hint("assente", std::nullopt)),
              std::unexpected(StorageError::not_found()));
    // The log holds plain gets with the key alone, whether or not a hint was given, and a missing
    // key still ends in not_found.
    EXPECT_EQ(backend.calls, (Calls{"get k", "get assente"}));
}

TEST_F(StorageBackendDefaultsTest, PrefixIsNotAFolder) {
    EXPECT_FALSE(backend.prefix_is_folder());
}

}  // namespace
}  // namespace velmora::storage::storage_backend_test
