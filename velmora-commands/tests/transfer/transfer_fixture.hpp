#pragma once
// The fixture of the transfer commands' tests: the disk commands' shared fixture (a signed-in
// local space, the cloud space on the fake account service) whose local space also reaches
// storages of its own: S3 descriptions by bucket ("a", "b") and a Dropbox account by refresh
// token ("dbx"), each a FaultyBackend over a MemoryBackend, so a test can slow, fail or empty
// one. Disks are made with files "/f{i}" of small distinct texts and saved whole. A second
// page (`pages`) may have several calls out at once and answers dialogs.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "../disks/disk_commands_fixture.hpp"
#include "state_writes.hpp"
#include "transfer_page.hpp"

namespace velmora::commands::testing {

struct TestStorage {
    std::shared_ptr<storage::MemoryBackend> memory;
    std::shared_ptr<storage::FaultyBackend> faulty;
};

class TransferCommandsTest : public DiskCommandsTest {
  protected:
    TransferCommandsTest() {
        for (const std::string name : {"a", "b", "dbx"}) {
            auto memory = std::make_shared<storage::MemoryBackend>(name == "dbx" ? "dropbox:" + name
                                                                                 : "s3:" + name);
            storages.emplace(name,
                             TestStorage{memory, std::make_shared<storage::FaultyBackend>(memory)});
        }
        std::shared_ptr<engine::Space> reaching = make_space("trasferimenti");
        engine::set_space_backend_factory(
            *reaching,
            [this](const storage::BackendConfig& config,
                   unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
                const auto* s3 = std::get_if<storage::config::S3>(&config);
                const auto* dropbox = std::get_if<storage::config::Dropbox>(&config);
                const auto found = s3        ? storages.find(s3->bucket)
                                   : dropbox ? storages.find(dropbox->refresh_token)
                                             : storages.end();
                if (found == storages.end())
                    return std::unexpected(storage::StorageError::backend("supporto sconosciuto"));
                return std::shared_ptr<storage::StorageBackend>(found->second.faulty);
            });
        space = reaching;
        state->session.session.local_space = space;
    }
    ~TransferCommandsTest() override { pages.reset(); }

    static storage::BackendConfig bucket(std::string name) {
        return storage::config::S3{
            .endpoint = "", .region = "", .bucket = std::move(name), .access = "", .secret = ""};
    }
    static storage::BackendConfig dropbox(std::string token) {
        return storage::config::Dropbox{.refresh_token = std::move(token)};
    }

    // The disk on those storages (the space's own store when none), with `files` files.
    DiskId create_disk(const std::string& name, const std::vector<storage::BackendConfig>& on,
                       std::size_t files, std::uint8_t data = 1, std::uint8_t parity = 0) {
        auto made = storage::testing::run_task(
            engine::create_disk_entry(*space, name, on, data, parity, state::DiskMode::Cached));
        EXPECT_TRUE(made) << made.error().message();
        if (!made) return {};
        const DiskId id = made->disk_id;
        auto disk = storage::testing::run_task(engine::open_existing_disk(*space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        if (!disk) return id;
        mount::SharedFs shared(fs::fs_state_new(std::move(*disk)));
        std::mutex save_lock;
        for (std::size_t i = 0; i < files; ++i) {
            mount::testing::write_file(shared, "/f" + std::to_string(i), file_text(i));
        }
        mount::save_state(shared, save_lock, mount::SaveMode::FullState);
        return id;
    }

    static std::string file_text(std::size_t i) {
        return "contenuto del file numero " + std::to_string(i);
    }

    // The text of one file of a closed disk, read through a fresh opening.
    std::string read_file(const std::string& name, const std::string& path) {
        auto disk = storage::testing::run_task(engine::open_existing_disk(*space, name));
        if (!disk) return "(" + disk.error().message() + ")";
        const mount::MountAccess access{
            "", std::make_shared<mount::SharedFs>(fs::fs_state_new(std::move(*disk))),
            std::make_shared<std::mutex>()};
        const auto content = mount::current_text_locked(access, path);
        if (!content) return "(" + content.error() + ")";
        return std::string(content->begin(), content->end());
    }

    // The path, as one this run's dialogs handed to the page.
    std::string issued(const std::filesystem::path& path) {
        state->issued_paths->issue(path.string());
        return path.string();
    }

    // The objects a storage holds under the disk's fragment prefix.
    std::vector<std::string> objects(const std::string& storage_name, const DiskId& id) {
        auto listed = storage::testing::run_task(
            storages.at(storage_name).memory->list("disks/" + state::disk_id_text(id) + "/obj/"));
        EXPECT_TRUE(listed);
        return listed ? std::move(*listed) : std::vector<std::string>{};
    }

    std::map<std::string, TestStorage> storages;
    std::unique_ptr<TransferPage> pages = std::make_unique<TransferPage>(state);
};

}  // namespace velmora::commands::testing
