#include <gtest/gtest.h>

#include <velmora/core/backend_opener.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::core {
namespace {

namespace config = storage::config;
using storage::BackendConfig;
using storage::StorageErrorKind;
using storage::testing::run_task;

BackendOpener opener_with_local() {
    BackendOpener opener;
    opener.local_backend = std::make_shared<storage::MemoryBackend>("local");
    return opener;
}

std::string opened_id(const BackendOpener& opener, const BackendConfig& stored) {
    const auto backend = opener(stored);
    EXPECT_TRUE(backend) << (backend ? "" : backend.error().message());
    return backend ? (*backend)->id() : std::string();
}

TEST(BackendOpener, LocalHandsOutTheSpacesOwnBackEnd) {
    const BackendOpener opener = opener_with_local();
    const auto backend = opener(config::Local{});
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->get(), opener.local_backend.get());
}

TEST(BackendOpener, ServerWithoutAClientIsOfflineUnderItsId) {
    const auto backend = opener_with_local()(config::Server{});
    ASSERT_TRUE(backend);
    EXPECT_EQ((*backend)->id(), "velmora");
    const auto got = run_task((*backend)->get("catalog"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, StorageErrorKind::Offline);
}

TEST(BackendOpener, IdsKeepTheStoredFieldsAsTyped) {
    const BackendOpener opener = opener_with_local();
    EXPECT_EQ(
        opened_id(opener, config::S3{"https://s3.example.org/", "eu-1", "dischi", "AK", "SK"}),
        "s3:https://s3.example.org//dischi");
    EXPECT_EQ(opened_id(opener, config::WebDav{"https://dav.example.org/velmora", "anna", "pw"}),
              "webdav:https://dav.example.org/velmora");
    EXPECT_EQ(opened_id(opener, config::Dropbox{"r1"}), "dropbox:byo");
    EXPECT_EQ(opened_id(opener, config::Gdrive{"r1"}), "gdrive:byo");
    EXPECT_EQ(opened_id(opener, config::OneDrive{"r1"}), "onedrive:byo");
}

TEST(BackendOpener, ASecondAccountOfAProviderGetsItsOwnId) {
    const BackendOpener opener = opener_with_local();
    DiskEntry entry;
    entry.backends = {config::Gdrive{"first"}, config::Dropbox{"box"}, config::Gdrive{"second"}};
    Spostamento move;
    // The first account again, and a third one, at the destination.
    move.destinazione = {config::Gdrive{"first"}, config::Gdrive{"third"}};
    entry.spostamento = move;

    const auto own = disk_backends(opener, opener.local_backend, entry);
    ASSERT_TRUE(own);
    std::vector<std::string> ids;
    for (const auto& backend : *own) ids.push_back(backend->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"gdrive:byo", "dropbox:byo", "gdrive:byo-2"}));

    const auto with_move = disk_backends_with_move_target(opener, opener.local_backend, entry);
    ASSERT_TRUE(with_move);
    ids.clear();
    for (const auto& backend : *with_move) ids.push_back(backend->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"gdrive:byo", "dropbox:byo", "gdrive:byo-2",
                                             "gdrive:byo-3"}));
}

TEST(BackendOpener, AnEmptyListIsTheDefaultBackEnd) {
    const BackendOpener opener = opener_with_local();
    const auto fallback = std::make_shared<storage::MemoryBackend>("default");
    const auto backends = disk_backends(opener, fallback, DiskEntry{});
    ASSERT_TRUE(backends);
    ASSERT_EQ(backends->size(), 1u);
    EXPECT_EQ(backends->front().get(), fallback.get());
}

TEST(BackendOpener, AConstructorFailureIsAStorageCoreError) {
    const auto backend = opener_with_local()(config::S3{"ftp://host", "r", "b", "a", "s"});
    ASSERT_FALSE(backend);
    EXPECT_TRUE(backend.error().message().starts_with("storage: ")) << backend.error().message();
}

}  // namespace
}  // namespace velmora::core
