/*
 * Checks how a disk's storages are put into words: describe_storages joins their names into one
 * text, and storage_label_for_list keys such texts by the disk's id text.
 */
#include <gtest/gtest.h>

#include <velmora/app/storage_labels.hpp>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::app::storage_labels_test {
namespace {

using namespace storage::config;

TEST(StorageLabelsTest, StoragesAreNamedSortedWithoutRepeatsAndWithoutTheOwnStores) {
    struct Case {
        std::vector<storage::BackendConfig> backends;
        std::optional<std::string> expected;
    };
    // Local and Server add no name, and a list with nothing else gives no text rather than an
    // empty one. The last case mixes the order and has two Dropbox accounts, which become one
    // name.
    const Case cases[] = {
        {{}, std::nullopt},
        {{Local{}, Server{}}, std::nullopt},
        {{WebDav{}, S3{}, Local{}}, "S3 + WebDAV"},
        {{OneDrive{}, Gdrive{}, Dropbox{"a"}, Dropbox{"b"}}, "Dropbox + Google Drive + OneDrive"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_storages(c.backends), c.expected);
}

TEST(StorageLabelsTest, TheListLabelsEachDiskWithStoragesByItsIdText) {
    state::DiskEntry on_s3;
    on_s3.id = *state::parse_disk_id("000102030405060708090a0b0c0d0e0f");
    on_s3.backends = {S3{}};
    // This disk gets no backends, so it must be missing from the map, not present with an empty
    // label.
    state::DiskEntry local;
    local.id = *state::parse_disk_id("ffffffffffffffffffffffffffffffff");
    const state::DiskEntry entries[] = {on_s3, local};
    EXPECT_EQ(storage_label_for_list(entries),
              (std::map<std::string, std::string>{{"000102030405060708090a0b0c0d0e0f", "S3"}}));
}

}  // namespace
}  // namespace velmora::app::storage_labels_test
