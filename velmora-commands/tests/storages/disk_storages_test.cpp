#include <sys/statvfs.h>

#include "storage_space_fixture.hpp"

namespace velmora::commands::disk_storages_test {
namespace {

using testing::Answer;
using testing::failed;
using testing::StorageSpaceTest;

using DiskStoragesTest = StorageSpaceTest;

TEST_F(DiskStoragesTest, ADisksStorageIdsInItsOrderOrItsSpacesDefault) {
    state::DiskEntry trashed = disk(3, "Cestinato", {bucket("c")});
    trashed.deleted_at = 1;
    set_catalog("local",
                {disk(1, "Locale", {}), disk(2, "Due", {bucket("b"), bucket("a")}), trashed});
    set_catalog("cloud", {disk(4, "Nuvola", {})});
    struct Case {
        std::string name;
        std::string space;
        Answer answer;
    };
    const Case cases[] = {
        {"Locale", "local", {true, R"(["local"])"}},
        {"Due", "local", {true, R"(["s3:https://s3.example/b","s3:https://s3.example/a"])"}},
        {"Cestinato", "local", failed("disco non trovato")},
        {"Due", "cloud", failed("disco non trovato")},
        {"Nuvola", "cloud", {true, R"(["velmora"])"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page.call("supporti_del_disco", {{"name", c.name}, {"space", c.space}}), c.answer)
            << c.name << " in " << c.space;
    }

    engine::set_space_backend_factory(*local, {});
    EXPECT_EQ(page.call("supporti_del_disco", {{"name", "Due"}, {"space", "local"}}),
              failed("factory dei backend non configurata (disco BYO)"));
    EXPECT_EQ(page.call("supporti_del_disco", {{"name", "Locale"}, {"space", "local"}}),
              R"(["local"])");

    state->session.session.cloud.reset();
    EXPECT_EQ(page.call("supporti_del_disco", {{"name", "Nuvola"}, {"space", "cloud"}}),
              failed("Non connesso a un account Velmora."));
}

TEST_F(DiskStoragesTest, ANewDisksPlaceIsTheDataFolderOrTheAccount) {
    const Answer here = page.call("spazio_destinazione", {{"space", "locale"}});
    ASSERT_TRUE(here.ok) << here.text;
    const auto answer = nlohmann::ordered_json::parse(here.text);
    EXPECT_EQ(answer.at("dove"), data_folder().string());
    ASSERT_TRUE(answer.at("libero").is_number_unsigned()) << here.text;
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(data_folder().c_str(), &volume), 0);
    const double difference = static_cast<double>(answer.at("libero").get<std::uint64_t>()) -
                              static_cast<double>(volume.f_bavail) * volume.f_frsize;
    EXPECT_LT(std::abs(difference), 1e9) << here.text;

    EXPECT_EQ(page.call("spazio_destinazione", {{"space", "cloud"}}),
              R"({"dove":"utente@example.com","libero":null})");
    state->session.session.cloud.reset();
    EXPECT_EQ(page.call("spazio_destinazione", {{"space", "cloud"}}),
              failed("Non connesso a un account Velmora."));
    state->session.session.local_space.reset();
    EXPECT_EQ(page.call("spazio_destinazione", {{"space", "local"}}), failed("Non autenticato."));
}

}  // namespace
}  // namespace velmora::commands::disk_storages_test
