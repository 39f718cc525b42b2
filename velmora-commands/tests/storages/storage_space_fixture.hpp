#pragma once
// The fixture of the storage commands' tests: the disk commands' shared fixture (a signed-in
// local space on a real local back end, the cloud space on the fake account service, the page
// over the real WebSocket) whose two spaces open their disks' storages through a test factory:
// an S3 description names a test storage by its bucket, a chain counting the calls over a
// FaultyBackend over a MemoryBackend whose id is the description's "s3:{endpoint}/{bucket}",
// so a test scripts its quota answer, slows or fails it and counts the questions; any other
// description is opened as the program opens it. The session's data folder is the local
// space's folder. A second page (`pages`) may have several calls out at once.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>
#include <velmora/state/backend_opener.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "../disks/disk_commands_fixture.hpp"
#include "../transfer/transfer_page.hpp"

namespace velmora::commands::testing {

struct ScriptedStorage {
    std::shared_ptr<storage::MemoryBackend> memory;
    std::shared_ptr<storage::FaultyBackend> faulty;
    std::shared_ptr<storage::CountingBackend> counted;

    [[nodiscard]] std::uint64_t quota_calls() const {
        return counted->calls(storage::BackendOperation::Quota);
    }
};

class StorageSpaceTest : public DiskCommandsTest {
  protected:
    StorageSpaceTest() {
        engine::set_space_backend_factory(*local, factory());
        engine::set_space_backend_factory(*cloud.space, factory());
        space = local;
        state->session.session.local_space = local;
        state->session.session.space_dir = data_folder();
    }
    ~StorageSpaceTest() override { pages.reset(); }

    [[nodiscard]] std::filesystem::path data_folder() const { return spaces() / kLocalName; }

    static storage::BackendConfig bucket(const std::string& name) {
        return storage::config::S3{.endpoint = "https://s3.example",
                                   .region = "eu",
                                   .bucket = name,
                                   .access = "AK",
                                   .secret = "SEGRETO"};
    }
    static std::string bucket_id(const std::string& name) {
        return "s3:https://s3.example/" + name;
    }

    // The test storage of that bucket, made on first use.
    ScriptedStorage& storage_of(const std::string& name) {
        const std::lock_guard lock(storages_mutex_);
        auto found = storages_.find(name);
        if (found == storages_.end()) {
            auto memory = std::make_shared<storage::MemoryBackend>(bucket_id(name));
            auto faulty = std::make_shared<storage::FaultyBackend>(memory);
            found =
                storages_
                    .emplace(name,
                             ScriptedStorage{memory, faulty,
                                             std::make_shared<storage::CountingBackend>(faulty)})
                    .first;
        }
        return found->second;
    }

    static state::DiskEntry disk(std::uint8_t number, std::string name,
                                 std::vector<storage::BackendConfig> backends) {
        state::DiskEntry entry;
        entry.id.bytes[0] = number;
        entry.name = std::move(name);
        entry.backends = std::move(backends);
        entry.ec = {1, 0};
        return entry;
    }

    // The catalog of the space ("cloud" or another text) becomes these entries.
    void set_catalog(const std::string& space_text, const std::vector<state::DiskEntry>& entries) {
        const auto written = storage::testing::run_task(state::update_disk_catalog(
            space_of(space_text).records(),
            [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                list = entries;
                return {};
            }));
        ASSERT_TRUE(written) << written.error().message();
    }

    static constexpr const char* kLocalName = "supporti";
    std::shared_ptr<engine::Space> local = make_space(kLocalName);
    std::unique_ptr<TransferPage> pages = std::make_unique<TransferPage>(state);

  private:
    state::BackendFactory factory() {
        return
            [this](const storage::BackendConfig& config,
                   unsigned account) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
                if (const auto* s3 = std::get_if<storage::config::S3>(&config);
                    s3 && s3->endpoint == "https://s3.example") {
                    return std::shared_ptr<storage::StorageBackend>(storage_of(s3->bucket).counted);
                }
                return state::open_backend(state::BackendOpener{}, config, account);
            };
    }

    std::mutex storages_mutex_;
    std::map<std::string, ScriptedStorage> storages_;  // guarded by storages_mutex_
};

}  // namespace velmora::commands::testing
