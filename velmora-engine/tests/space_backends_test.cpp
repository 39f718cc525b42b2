#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "memory_space.hpp"

namespace velmora::engine {
namespace {

namespace config = storage::config;
using testing::bucket;
using testing::MemorySpace;

std::vector<std::string> ids(const state::BackendList& backends) {
    std::vector<std::string> result;
    for (const auto& backend : backends) result.push_back(backend->id());
    return result;
}

// An entry on `own` while it moves to `destination`.
state::DiskEntry moving(std::vector<storage::BackendConfig> own,
                        std::vector<storage::BackendConfig> destination) {
    state::DiskEntry entry;
    entry.backends = std::move(own);
    entry.spostamento.emplace(
        state::Spostamento{.destinazione = std::move(destination), .ec = {1, 0}, .avviato_il = 7});
    return entry;
}

const state::CoreError kFactoryMissing(state::CoreError::Kind::BackendFactoryMissing);

TEST(SpaceBackends, WithoutAFactoryOnlyTheDefaultBackEndOpens) {
    MemorySpace memory;
    const Space& space = memory.space();
    state::DiskEntry on_default;

    const auto own = disk_backends(space, on_default);
    ASSERT_TRUE(own);
    EXPECT_EQ(ids(*own), std::vector<std::string>{"local"});
    EXPECT_EQ(resolve_backend_specs(space, on_default), std::unexpected(kFactoryMissing));

    state::DiskEntry listed;
    listed.backends = {bucket("a")};
    EXPECT_EQ(disk_backends(space, listed), std::unexpected(kFactoryMissing));

    const state::DiskEntry to_default = moving({}, {});
    const auto staying = disk_backends_with_move_target(space, to_default);
    ASSERT_TRUE(staying);
    EXPECT_EQ(ids(staying->backends), std::vector<std::string>{"local"});
    EXPECT_EQ(ids(staying->move_target), std::vector<std::string>{"local"});
    const state::DiskEntry to_listed = moving({}, {bucket("a")});
    EXPECT_EQ(disk_backends_with_move_target(space, to_listed), std::unexpected(kFactoryMissing));
}

TEST(SpaceBackends, AFactoryFailureEndsTheListAndReleasesWhatItOpened) {
    MemorySpace memory;
    std::vector<std::weak_ptr<storage::StorageBackend>> opened;
    set_space_backend_factory(
        memory.space(),
        [&opened](const storage::BackendConfig& config,
                  unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
            if (std::get<config::S3>(config).bucket == "b") {
                return std::unexpected(storage::StorageError::backend("rifiutato"));
            }
            auto backend = std::make_shared<storage::MemoryBackend>(
                "s3:" + std::get<config::S3>(config).bucket);
            opened.push_back(backend);
            return backend;
        });

    const std::vector<storage::BackendConfig> specs = {bucket("a"), bucket("b"), bucket("c")};
    const auto backends = resolve_backend_spec_list(memory.space(), specs);

    EXPECT_EQ(backends, std::unexpected(state::CoreError::from_storage(
                            storage::StorageError::backend("rifiutato"))));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened.front().expired());
}

TEST(SpaceBackends, AccountsOfAProviderAreNumberedAcrossTheDiskAndItsMove) {
    MemorySpace memory;
    state::BackendOpener opener;
    opener.local_backend = memory.local;
    set_space_backend_factory(memory.space(), opener);
    // The first account again, and a third one, at the destination.
    const state::DiskEntry entry =
        moving({config::Gdrive{"first"}, config::Dropbox{"box"}, config::Gdrive{"second"}},
               {config::Gdrive{"first"}, config::Gdrive{"third"}});

    const auto own = disk_backends(memory.space(), entry);
    ASSERT_TRUE(own);
    EXPECT_EQ(ids(*own), (std::vector<std::string>{"gdrive:byo", "dropbox:byo", "gdrive:byo-2"}));

    const auto set = disk_backends_with_move_target(memory.space(), entry);
    ASSERT_TRUE(set);
    EXPECT_EQ(ids(set->backends), (std::vector<std::string>{"gdrive:byo", "dropbox:byo",
                                                            "gdrive:byo-2", "gdrive:byo-3"}));
    EXPECT_EQ(ids(set->move_target), (std::vector<std::string>{"gdrive:byo", "gdrive:byo-3"}));
    // One object per account, so a rotated token reaches every user of it.
    EXPECT_EQ(set->move_target.front(), set->backends.front());
    EXPECT_EQ(set->move_target.back(), set->backends.back());
}

TEST(SpaceBackends, AnEmptyMoveDestinationIsTheDefaultBackEnd) {
    MemorySpace memory;
    memory.add_storage("a");

    const auto set = disk_backends_with_move_target(memory.space(), moving({bucket("a")}, {}));
    ASSERT_TRUE(set);
    EXPECT_EQ(ids(set->backends), (std::vector<std::string>{"s3:a", "local"}));
    EXPECT_EQ(ids(set->move_target), std::vector<std::string>{"local"});

    state::DiskEntry staying;
    staying.backends = {bucket("a")};
    const auto own = disk_backends_with_move_target(memory.space(), staying);
    ASSERT_TRUE(own);
    EXPECT_EQ(ids(own->backends), std::vector<std::string>{"s3:a"});
    EXPECT_TRUE(own->move_target.empty());
}

}  // namespace
}  // namespace velmora::engine
