/*
 * Checks that the upload target cloned from a disk uses the backend list and the data and parity
 * counts of an override while one is set, and the disk's own again after it is cleared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <velmora/engine/upload_context.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "disk_samples.hpp"

namespace velmora::engine::upload_context_test {
namespace {

TEST(UploadContextTest, OverrideTakesThePlaceOfTheDisksBackEndsWhileSet) {
    state::OpenDisk disk = state::testing::empty_disk();
    const auto own = std::make_shared<storage::MemoryBackend>("own");
    const auto moved = std::make_shared<storage::MemoryBackend>("moved");
    disk.backends = {own};

    UploadContext context = clone_upload_context(disk);
    EXPECT_EQ(context.target.backends, state::BackendList{own});
    EXPECT_EQ(context.target.data, 4);
    EXPECT_EQ(context.target.parity, 2);
    EXPECT_EQ(context.disk_id, "11111111111111111111111111111111");

    set_backend_list(disk, storage::UploadTarget{.backends = {moved, own}, .data = 1, .parity = 1});
    context = clone_upload_context(disk);
    EXPECT_EQ(context.target.backends, (state::BackendList{moved, own}));
    EXPECT_EQ(context.target.data, 1);
    EXPECT_EQ(context.target.parity, 1);

    set_backend_list(disk, std::nullopt);
    // The previous clone also shares ownership of moved, so context has to be replaced as well as
    // the override cleared before the count can fall to 1, the test's own pointer.
    context = clone_upload_context(disk);
    EXPECT_EQ(context.target.backends, state::BackendList{own});
    EXPECT_EQ(moved.use_count(), 1);  // the override's list was released
}

}  // namespace
}  // namespace velmora::engine::upload_context_test
