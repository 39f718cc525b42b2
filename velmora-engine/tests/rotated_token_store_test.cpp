/*
 * Checks that a Dropbox refresh token replaced by the server ends up in the disk catalog in place
 * of the old one. The first test calls the replacement directly on a catalog held in memory. The
 * fixture tests go the whole way: a space opens an account through its back end opener, a request
 * makes the account refresh, and the catalog is then read back, also through a second space over
 * the same key and store. The last test lets the back end outlive its space.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/dropbox/testing/fake_dropbox.hpp>
#include <velmora/engine/rotated_token_store.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "memory_space.hpp"
#include "test_space.hpp"

namespace velmora::engine::rotated_token_store_test {
namespace {

namespace config = storage::config;
using dropbox::testing::FakeDropbox;
using state::testing::disk_entry;
using storage::BackendConfig;
using storage::testing::run_task;
using testing::bucket;
using testing::MemorySpace;
using Configs = std::vector<BackendConfig>;

std::vector<std::uint8_t> content_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The defaults come from disk_entry, so tests name only the back ends they care about.
state::DiskEntry on(std::string name, std::uint8_t seed, Configs backends) {
    state::DiskEntry entry = disk_entry(std::move(name), seed);
    entry.backends = std::move(backends);
    return entry;
}

TEST(ReplaceBackendConfig, ReplacesEveryEqualDescriptionAndNothingElse) {
    MemorySpace memory;
    state::DiskEntry moving = on("Lavoro", 2, {config::Dropbox{"other"}});
    // Here the old account appears only as the second destination of a move, while the disk's own
    // back end is a different account, so a search limited to entry.backends would miss it.
    moving.spostamento.emplace(state::Spostamento{
        .destinazione = {bucket("b"), config::Dropbox{"old"}}, .ec = {1, 0}, .avviato_il = 7});
    // The Gdrive description carries the same text "old" but is another kind of back end, so it
    // must stay as it is.
    const std::vector<state::DiskEntry> before = {
        on("Foto", 1, {config::Dropbox{"old"}, config::Gdrive{"old"}, bucket("a")}), moving};
    memory.set_catalog(before);

    ASSERT_TRUE(run_task(replace_backend_config(memory.space().records(), config::Dropbox{"old"},
                                                config::Dropbox{"new"})));

    // The expected list is a copy of the input with two edits, so a change to any other compared
    // field fails the test too.
    std::vector<state::DiskEntry> after = before;
    after[0].backends[0] = config::Dropbox{"new"};
    after[1].spostamento->destinazione[1] = config::Dropbox{"new"};
    EXPECT_EQ(memory.catalog(), after);
}

// A space over one store and key, reopened as after a restart, whose Dropbox accounts live on a
// fake server that rotates the refresh token on every refresh.
class RotatedTokenTest : public ::testing::Test {
  protected:
    RotatedTokenTest() { fake_.rotate_refresh_tokens(); }

    // Each call builds a new space, but key, store and local back end belong to the fixture, so
    // what one space wrote is there for the next.
    std::shared_ptr<Space> open_space() {
        std::shared_ptr<Space> space = new_space(master_key_, store_, local_);
        state::BackendOpener opener;
        opener.local_backend = local_;
        opener.providers.dropbox_origin = fake_.origin();
        opener.providers.dropbox_app_key = std::string(FakeDropbox::kAppKey);
        set_space_backend_opener(space, std::move(opener));
        return space;
    }

    static std::vector<state::DiskEntry> catalog(const Space& space) {
        auto entries = run_task(state::load_disk_catalog(space.records()));
        EXPECT_TRUE(entries) << entries.error().message();
        return entries ? std::move(*entries) : std::vector<state::DiskEntry>{};
    }

    static void write_catalog(const Space& space, std::vector<state::DiskEntry> entries) {
        const auto written = run_task(state::update_disk_catalog(
            space.records(),
            [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                // Copied rather than moved, so running the callback again would give the same
                // list.
                list = entries;
                return {};
            }));
        // A failed ASSERT returns from this helper only, and the test that called it goes on.
        ASSERT_TRUE(written) << written.error().message();
    }

    FakeDropbox fake_;
    std::shared_ptr<const crypto::LockedKey> master_key_ =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    std::shared_ptr<storage::MemoryStore> store_ = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<storage::MemoryBackend> local_ =
        std::make_shared<storage::MemoryBackend>("local");
};

TEST_F(RotatedTokenTest, ARotationDuringARequestIsInTheCatalogAfterReopening) {
    const state::DiskEntry entry = on("Foto", 1, {config::Dropbox{"refresh-0"}, config::Local{}});
    {
        const std::shared_ptr<Space> space = open_space();
        write_catalog(*space, {entry});
        const auto backends = disk_backends(*space, entry);
        ASSERT_TRUE(backends) << backends.error().message();
        const std::shared_ptr<storage::StorageBackend> account = backends->front();

        const std::vector<std::uint8_t> bytes = content_bytes("frammento");
        // The account has no access token yet, so this first request refreshes and turns refresh-0
        // into refresh-1.
        ASSERT_TRUE(run_task(account->put("disks/d1/a", bytes)));
        // Written before the request came back.
        EXPECT_EQ(catalog(*space).front().backends,
                  (Configs{config::Dropbox{"refresh-1"}, config::Local{}}));

        // The same back end rotates again: the token it holds now is the one replaced.
        fake_.expire_access_tokens();
        // With its access token expired, the back end must refresh once more, which turns
        // refresh-1 into refresh-2.
        ASSERT_TRUE(run_task(account->get("disks/d1/a")));
    }

    // The first space and its back end went out of scope above, so the token read here has to come
    // from the store.
    const std::shared_ptr<Space> reopened = open_space();
    const std::vector<state::DiskEntry> stored = catalog(*reopened);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().backends,
              (Configs{config::Dropbox{fake_.refresh_token()}, config::Local{}}));
    EXPECT_EQ(fake_.refresh_token(), "refresh-2");

    // The stored token opens the account; the one first linked no longer does.
    const auto backends = disk_backends(*reopened, stored.front());
    ASSERT_TRUE(backends) << backends.error().message();
    EXPECT_EQ(run_task(backends->front()->get("disks/d1/a")), content_bytes("frammento"));
    // The entry still holds refresh-0. Opening its back ends succeeds all the same, and the
    // revoked token shows only when a request is made.
    const auto stale = disk_backends(*reopened, entry);
    ASSERT_TRUE(stale);
    EXPECT_EQ(run_task(stale->front()->get("disks/d1/a")),
              std::unexpected(storage::StorageError::auth_revoked()));
}

TEST_F(RotatedTokenTest, ARotationAfterTheSpaceIsGoneLeavesTheRequestWorking) {
    const state::DiskEntry entry = on("Foto", 1, {config::Dropbox{"refresh-0"}});
    std::shared_ptr<storage::StorageBackend> account;
    {
        const std::shared_ptr<Space> space = open_space();
        auto backends = disk_backends(*space, entry);
        ASSERT_TRUE(backends);
        // Only the back end is kept past this block. Its first refresh happens in the put below,
        // when the test no longer holds the space whose catalog would take the new token.
        account = backends->front();
    }
    const std::vector<std::uint8_t> bytes = content_bytes("x");
    EXPECT_TRUE(run_task(account->put("disks/d1/a", bytes)));
}

}  // namespace
}  // namespace velmora::engine::rotated_token_store_test
