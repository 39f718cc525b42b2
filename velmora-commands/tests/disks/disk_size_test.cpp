/*
 * Checks how a disk's declared size is set, read, replaced and removed, first by calling the
 * commands' functions directly and at the end over the bridge. Disks are given a chosen number of
 * used bytes by storing a made-up placement, against which a new size is then measured. Sizes live
 * in one record shared by the disks of a space, kept under disk ids, so the tests also look at
 * whether that record exists, whether a rename leaves a size in place and whether two changes at
 * once both last.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <velmora/app/open_space.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/disks/disk_size.hpp>
#include <velmora/commands/disks/rename_disk.hpp>
#include <velmora/commands/records/json_text.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"

namespace velmora::commands::disk_size_test {
namespace {

using storage::testing::run_task;
using SetAnswer = std::expected<void, std::string>;

// Writes of "dimensioni" take a while, so two changes that did not wait for each other would
// both read the map before either wrote it.
class SlowSizesStore final : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;

    // Blocks the calling thread before the write goes on, which holds open the gap between reading
    // the map and storing it. Other objects are written without delay.
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        if (key == state::kSizesObject) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        co_return co_await ForwardingStore::put(key, bytes);
    }
};

// The used amount appears twice, as the parameter and inside the fallback text, and has to be
// formatted alike in both.
std::string size_refusal(const std::string& occupato) {
    const app::ErrorParameter parameters[] = {{"occupato", occupato}};
    return app::i18n_error(
        "err.dimensione.minore_occupato", parameters,
        "Il disco occupa gia' " + occupato + ": scegli una dimensione maggiore.");
}

// A signed-in local space on the real local store and back end in a temporary folder.
class DiskSizeTest : public ::testing::Test {
  protected:
    // Only the local space is signed in, so calls for "cloud" get the not-connected error.
    DiskSizeTest() { state->session.session.local_space = space; }

    // A disk whose fragments take `used` bytes (one chunk of 1 data fragment), its state stored.
    void disk_using(const std::string& name, std::uint64_t used) {
        // The commands are given a name and not this object, so the used bytes reach them only
        // through the state saved below.
        auto disk = run_task(engine::open_disk(*space, name));
        ASSERT_TRUE(disk) << disk.error().message();
        if (used > 0) {
            Hash chunk;
            chunk.bytes[0] = 1;
            // With one data fragment and no parity the chunk's length counts once: `used` 1536 is
            // reported as `occupato` 1536. The list of fragments can stay empty for this.
            disk->placement.insert_or_assign(
                chunk, storage::PlacementEntry{.ec = {1, 0}, .ct_len = used, .fragments = {}});
        }
        // Asks for the full state to be written, the placement included, also when `used` is 0.
        disk->full_state_due = true;
        const auto saved = run_task(engine::save_disk_state(*disk));
        ASSERT_TRUE(saved) << saved.error().message();
    }

    // A failure comes back as text with a prefix of its own, so it can be compared directly and
    // cannot pass for the start of a JSON answer.
    std::string size_of(const std::string& name, const std::string& space_text = "local") {
        const auto size = run_task(disk_size(*state, space_text, name));
        return size ? record_text(nlohmann::ordered_json(*size)) : "errore: " + size.error();
    }

    SetAnswer set(const std::string& name, std::optional<std::uint64_t> bytes) {
        return run_task(set_disk_size(*state, "local", name, bytes));
    }

    // The name leads to the disk's id and the id to the size. Opening an existing disk does not
    // create one. An empty result means no declared size; a failed read gives the same but also
    // fails the test.
    std::optional<std::uint64_t> declared(const std::string& name) {
        auto disk = run_task(engine::open_existing_disk(*space, name));
        EXPECT_TRUE(disk) << name;
        if (!disk) return std::nullopt;
        const auto size = run_task(state::disk_declared_size(space->records(), disk->disk_id));
        EXPECT_TRUE(size) << size.error().message();
        return size ? *size : std::nullopt;
    }

    // Asks the underlying store directly whether the object is there, without decoding it.
    bool sizes_record_exists() {
        return run_task(stores.store->get(state::kSizesObject)).has_value();
    }

    // The order matters: the stores are in the folder, the space is opened over the stores, and
    // the constructor needs both `space` and `state`.
    storage::testing::TempFolder folder;
    storage::LocalSpaceStores stores = *storage::open_local_backend(folder.path() / "spazio");
    // Only the blob store is slowed. `stores.store` stays the plain one, which
    // `sizes_record_exists` reads.
    std::shared_ptr<const engine::Space> space =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                        std::make_shared<SlowSizesStore>(stores.store), stores.backend);
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

TEST_F(DiskSizeTest, ADiskOnTheLocalStorageHasNoDeclaredSizeAndTheVolumesFreeSpace) {
    disk_using("Disco", 1536);
    const auto size = run_task(disk_size(*state, "local", "Disco"));
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->dimensione, std::nullopt);
    EXPECT_EQ(size->occupato, 1536u);
    ASSERT_TRUE(size->libero_supporto);
    EXPECT_GT(*size->libero_supporto, 0u);
    // Asking for the size does not create the record.
    EXPECT_FALSE(sizes_record_exists());
}

TEST_F(DiskSizeTest, TheFirstSizeCreatesTheRecordAndNullRemovesIt) {
    disk_using("Disco", 0);
    EXPECT_FALSE(sizes_record_exists());
    // 0 is a size like others and differs from null: it is stored, and read back as 0 below.
    EXPECT_EQ(set("Disco", 0), SetAnswer{});  // 0 on a disk that takes nothing
    EXPECT_TRUE(sizes_record_exists());
    EXPECT_EQ(declared("Disco"), 0u);
    EXPECT_EQ(set("Disco", 5000), SetAnswer{});
    // Only the start is compared, because the free space that follows depends on the machine.
    EXPECT_TRUE(size_of("Disco").starts_with(R"({"dimensione":5000,"occupato":0,)"))
        << size_of("Disco");
    EXPECT_EQ(set("Disco", std::nullopt), SetAnswer{});
    EXPECT_TRUE(size_of("Disco").starts_with(R"({"dimensione":null,"occupato":0,)"))
        << size_of("Disco");
    // Setting a size leaves no operation behind in the list.
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

TEST_F(DiskSizeTest, ASizeBelowTheUsedBytesIsRefusedWithThemAndNothingIsStored) {
    // 1536 / 1024 is 1.5 KB. 1048575 is one byte short of 1 MB, so it stays in KB and 1023.999
    // rounds to 1024.0. 512 is below 1024 and stays in bytes.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {512, "512.0 B"}};
    for (const auto& [used, occupato] : cases) {
        // A name for each case, so that it starts from a disk with no declared size.
        const std::string name = "Disco " + std::to_string(used);
        disk_using(name, used);
        EXPECT_EQ(set(name, used - 1), std::unexpected(size_refusal(occupato))) << used;
        EXPECT_EQ(set(name, 0), std::unexpected(size_refusal(occupato))) << used;
        EXPECT_EQ(declared(name), std::nullopt) << used;
        // The limit is inclusive: for 1536 used bytes 1535 is refused and 1536 accepted.
        EXPECT_EQ(set(name, used), SetAnswer{}) << used;  // equal to the used bytes
        EXPECT_EQ(declared(name), used);
        // Refused again now that a size is stored, which must keep its old value.
        EXPECT_EQ(set(name, used - 1), std::unexpected(size_refusal(occupato))) << used;
        EXPECT_EQ(declared(name), used);
    }
}

TEST_F(DiskSizeTest, TheSizeFollowsTheDiskThroughARename) {
    disk_using("Prima", 100);
    ASSERT_EQ(set("Prima", 4096), SetAnswer{});
    DiskRename rename{.name = "Prima", .space = "local", .new_name = "Dopo"};
    ASSERT_EQ(run_task(rename_disk(*state, std::move(rename))), SetAnswer{});
    // The size is kept under the disk's id, which the rename does not change, so nothing has to be
    // moved to the new name.
    EXPECT_EQ(declared("Dopo"), 4096u);
    EXPECT_TRUE(size_of("Dopo").starts_with(R"({"dimensione":4096,"occupato":100,)"))
        << size_of("Dopo");
}

TEST_F(DiskSizeTest, SizesOfTwoDisksSetAtOnceBothSurvive) {
    disk_using("Uno", 0);
    disk_using("Due", 0);
    // Two threads, because the slow store blocks the one it runs on; with a single thread the
    // changes could not overlap during that wait.
    boost::asio::thread_pool pool(2);
    auto first = boost::asio::co_spawn(pool, set_disk_size(*state, "local", "Uno", 111),
                                       boost::asio::use_future);
    auto second = boost::asio::co_spawn(pool, set_disk_size(*state, "local", "Due", 222),
                                        boost::asio::use_future);
    // `get` alone would wait without limit; this makes a change that never finishes fail here
    // after 30 s.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(first.get(), SetAnswer{});
    EXPECT_EQ(second.get(), SetAnswer{});
    // Had both read the map before either wrote, the later write would lack the other disk's size
    // and one of these would be empty.
    EXPECT_EQ(declared("Uno"), 111u);
    EXPECT_EQ(declared("Due"), 222u);
}

TEST_F(DiskSizeTest, AnUnknownNameIsNotFoundAndNoDiskIsMade) {
    disk_using("Disco", 0);
    const std::string not_found =
        command_error_text(state::CoreError(state::CoreError::Kind::DiskNotFound));
    EXPECT_EQ(size_of("Nessuno"), "errore: " + not_found);
    EXPECT_EQ(set("Nessuno", 10), std::unexpected(not_found));
    const auto entries = run_task(state::load_disk_catalog(space->records()));
    ASSERT_TRUE(entries);
    // Still just "Disco": neither reading nor setting the size of an unknown name adds a catalog
    // entry.
    EXPECT_EQ(entries->size(), 1u);
    EXPECT_FALSE(sizes_record_exists());
    // "Disco" exists in the local space, but the missing cloud session is reported before any disk
    // is looked for.
    EXPECT_EQ(size_of("Disco", "cloud"), "errore: Non connesso a un account Velmora.");
    EXPECT_EQ(run_task(set_disk_size(*state, "cloud", "Disco", 1)),
              std::unexpected("Non connesso a un account Velmora."));
}

TEST_F(DiskSizeTest, OverTheBridgeTheByteKeyIsRequiredAndMustBeACountOrNull) {
    disk_using("Disco", 0);
    testing::CommandPage page(state);
    const nlohmann::json disk = {{"name", "Disco"}, {"space", "local"}};
    // Works on a copy, so `disk` stays without the key for the first refused case and for reading
    // the size.
    const auto with_byte = [&](const nlohmann::json& byte) {
        nlohmann::json args = disk;
        args["byte"] = byte;
        return args;
    };
    // A whole number outside the range of u64 is an invalid value, while a fraction or a text is
    // an invalid type.
    const std::pair<nlohmann::json, std::string> refused[] = {
        {disk, "missing field `byte`"},
        {with_byte(-1), "invalid value: integer, expected u64"},
        {with_byte(1.5), "invalid type: floating point, expected u64"},
        {with_byte("x"), "invalid type: string, expected u64"},
    };
    for (const auto& [args, reason] : refused) {
        EXPECT_EQ(page.call("imposta_dimensione_disco", args),
                  testing::failed(invalid_args_text("byte", "imposta_dimensione_disco", reason)))
            << args.dump();
    }
    // The four refused calls must not have reached the sizes record.
    EXPECT_FALSE(sizes_record_exists());
    EXPECT_EQ(page.call("imposta_dimensione_disco", with_byte(7)), "null");
    const auto size = page.call("dimensione_disco", disk);
    EXPECT_TRUE(size.ok &&
                size.text.starts_with(R"({"dimensione":7,"occupato":0,"libero_supporto":)"))
        << size.text;
    // A null that is present removes the size, whereas a missing key was refused above.
    EXPECT_EQ(page.call("imposta_dimensione_disco", with_byte(nullptr)), "null");
    EXPECT_TRUE(page.call("dimensione_disco", disk).text.starts_with(R"({"dimensione":null,)"));
}

}  // namespace
}  // namespace velmora::commands::disk_size_test
