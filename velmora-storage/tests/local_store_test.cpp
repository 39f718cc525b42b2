#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/local_store.hpp>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/testing/blob_store_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::storage::local_store_test {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // run_task, record_bytes and the contract suite

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LocalStoreMaker {
    static constexpr bool kVersionTags = true;
    std::shared_ptr<BlobStore> make() {
        return std::make_shared<LocalStore>(*new_local_backend("local", folder.path()));
    }
    TempFolder folder;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Local, BlobStoreContract, LocalStoreMaker);

// A space folder that holds the account record, its copy and a few other records.
class LocalStoreTest : public ::testing::Test {
  protected:
    LocalStoreTest()
        : root(folder.path()),
          store(std::make_shared<LocalStore>(*new_local_backend("local", root))) {
        for (const char* key : {"account", "account.bak", "account.old", "accounts/a", "catalog",
                                "disks/d1/state", "disks/d1/jrnl/00000000000000000000"}) {
            const std::vector<std::uint8_t> bytes = record_bytes(key);
            EXPECT_TRUE(run_task(store->put(key, bytes))) << key;
        }
    }

    void expect_account_records_intact() {
        EXPECT_EQ(read_text(root / "account"), "account");
        EXPECT_EQ(read_text(root / "account.bak"), "account.bak");
    }

    TempFolder folder;
    fs::path root;
    std::shared_ptr<LocalStore> store;
};

TEST_F(LocalStoreTest, ReservedKeysAreNeverDeleted) {
    const struct {
        std::string_view key;
        std::string_view text;
    } cases[] = {
        {"account", R"(delete rifiutato: chiave riservata "account" (protezione identità, FIX-3))"},
        {"account.bak",
         R"(delete rifiutato: chiave riservata "account.bak" (protezione identità, FIX-3))"},
        {"./account",
         R"(delete rifiutato: chiave riservata "./account" (protezione identità, FIX-3))"},
        {"account/",
         R"(delete rifiutato: chiave riservata "account/" (protezione identità, FIX-3))"},
        {".\\account.bak",
         R"(delete rifiutato: chiave riservata ".\\account.bak" (protezione identità, FIX-3))"},
        {"//account.bak/.",
         R"(delete rifiutato: chiave pericolosa "//account.bak/." (protezione anti wipe-root, FIX-3))"},
        {"a/../account",
         R"(delete rifiutato: chiave pericolosa "a/../account" (protezione anti wipe-root, FIX-3))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_task(store->remove(c.key)),
                  std::unexpected(StorageError::backend(std::string(c.text))))
            << c.key;
    }
    expect_account_records_intact();
}

TEST_F(LocalStoreTest, OtherKeysAreDeletedByTheBackend) {
    for (const char* key : {"account.old", "accounts/a", "disks/d1/state"}) {
        ASSERT_TRUE(run_task(store->remove(key))) << key;
        EXPECT_FALSE(fs::exists(root / key)) << key;
    }
    expect_account_records_intact();
}

TEST_F(LocalStoreTest, PrefixesThatCouldTakeAReservedKeyAreRefused) {
    const struct {
        std::string_view prefix;
        std::string_view reserved;
    } cases[] = {
        {"", "account"},
        {"/", "account"},
        {"acc", "account"},
        {"account", "account"},
        {"account/", "account"},
        {"account//", "account"},
        {"./account", "account"},
        {".\\acc", "account"},
        {"account.", "account.bak"},
        {"account.b", "account.bak"},
        {"account.bak/", "account.bak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quote_key(c.prefix));
        const auto refusal = [&](std::string_view operation) {
            return std::unexpected(StorageError::backend(
                fmt::format("{} {} rifiutato: catturerebbe la chiave riservata {} (FIX-3)",
                            operation, quote_key(c.prefix), quote_key(c.reserved))));
        };
        EXPECT_EQ(run_task(store->remove_prefix(c.prefix)), refusal("remove_prefix"));
        EXPECT_EQ(run_task(store->remove_prefix_secure(c.prefix)), refusal("remove_prefix_secure"));
    }
    expect_account_records_intact();
    EXPECT_TRUE(fs::exists(root / "account.old"));
    EXPECT_TRUE(fs::exists(root / "disks/d1/state"));
}

TEST_F(LocalStoreTest, RefusalQuotesThePrefixAsGiven) {
    EXPECT_EQ(run_task(store->remove_prefix(".\\acc\\")).error().message(),
              R"(backend: remove_prefix ".\\acc\\" rifiutato: )"
              R"(catturerebbe la chiave riservata "account" (FIX-3))");
}

TEST_F(LocalStoreTest, OtherPrefixesAreRemovedByTheBackend) {
    ASSERT_TRUE(run_task(store->remove_prefix("disks/d1/jrnl/")));
    EXPECT_FALSE(fs::exists(root / "disks/d1/jrnl"));
    EXPECT_TRUE(fs::exists(root / "disks/d1/state"));

    ASSERT_TRUE(run_task(store->remove_prefix_secure("disks/")));
    EXPECT_FALSE(fs::exists(root / "disks"));

    ASSERT_TRUE(run_task(store->remove_prefix("accounts/")));
    EXPECT_FALSE(fs::exists(root / "accounts"));
    expect_account_records_intact();
}

TEST_F(LocalStoreTest, PrefixTheBackendRefusesIsRefusedByIt) {
    EXPECT_EQ(run_task(store->remove_prefix("a/../account")),
              std::unexpected(StorageError::backend(
                  R"(remove_prefix rifiutato: prefix pericoloso "a/../account" )"
                  "(protezione anti wipe-root, FIX-3)")));
    expect_account_records_intact();
}

TEST_F(LocalStoreTest, KeepsNoVersions) {
    const std::vector<std::uint8_t> full = record_bytes("stato completo");
    ASSERT_TRUE(run_task(store->put_checkpoint("disks/d1/state", full)));
    EXPECT_EQ(read_text(root / "disks/d1/state"), "stato completo");

    EXPECT_EQ(run_task(store->history("disks/d1/state")), std::vector<std::uint64_t>{});
    const Result<std::vector<std::uint8_t>> old = run_task(store->get_at("disks/d1/state", 1));
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().kind, StorageErrorKind::Unsupported);
    EXPECT_EQ(old.error().message(),
              "operazione non supportata: time-travel non supportato da questo store");
}

// Every record the store wrote stands under its own name with nothing beside it; what a crash
// left under a temporary name is never read or listed, and the next put stores the record.
TEST_F(LocalStoreTest, RecordsLeaveNoTemporaryFileAndOneACrashLeftIsIgnored) {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().starts_with('.')) hidden.push_back(entry.path());
    }
    EXPECT_EQ(hidden, std::vector<std::string>{});

    std::ofstream(root / "disks/d1/.state.tmp77-0") << "mezzo stato";
    std::ofstream(root / "disks/d1/jrnl/.00000000000000000001.tmp77-1") << "mezzo delta";
    EXPECT_EQ(run_task(store->get("disks/d1/state")), record_bytes("disks/d1/state"));
    EXPECT_EQ(run_task(store->get("disks/d1/jrnl/00000000000000000001")),
              std::unexpected(StorageError::not_found()));
    const auto backend = *new_local_backend("local", root);
    std::vector<std::string> listed =
        run_task(backend->list("disks/d1/")).value_or(std::vector<std::string>{});
    std::ranges::sort(listed);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"disks/d1/jrnl/00000000000000000000", "disks/d1/state"}));

    for (const char* key :
         {"disks/d1/state", "disks/d1/jrnl/00000000000000000001", "disks/d2/sizes"}) {
        const std::vector<std::uint8_t> bytes = record_bytes(std::string(key) + " nuovo");
        ASSERT_TRUE(run_task(store->put(key, bytes))) << key;
        EXPECT_EQ(run_task(store->get(key)), bytes) << key;
    }
}

}  // namespace
}  // namespace velmora::storage::local_store_test
