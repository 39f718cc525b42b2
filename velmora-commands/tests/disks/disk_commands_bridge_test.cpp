// The disk commands as the page calls them over the real WebSocket bridge.

#include <gtest/gtest.h>

#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/testing/running_app.hpp>

#include "disk_catalog_fixture.hpp"

namespace velmora::commands::disk_commands_bridge_test {
namespace {

// Base members are built before these, so the catalog is already filled when `run` starts serving
// `state`. `page` is declared after `run` because it needs the port and token, and it is destroyed
// first.
class DiskCommandsBridgeTest : public testing::DiskCatalogTest {
  protected:
    static desktop::Builder builder(std::shared_ptr<app::AppState> state) {
        desktop::Builder made;
        made.manage(std::move(state)).invoke_handler(invoke_handler);
        return made;
    }

    // The answer's frame to a call of `name` with `args` as written.
    nlohmann::ordered_json answer(const std::string& name, const std::string& args) {
        // `args` is pasted in as raw text, so a test decides the exact JSON, including a key left
        // out or misnamed. The id is raised first: the first call carries 1.
        page.send_text(R"({"id":)" + std::to_string(++id) + R"(,"cmd":")" + name + R"(","args":)" +
                       args + "}");
        // Window events may arrive ahead of the answer and are skipped. The next other frame must
        // carry this call's id.
        for (auto text = page.next_text(); text; text = page.next_text()) {
            auto frame = nlohmann::ordered_json::parse(*text);
            if (frame.value("event", "") == "__window") continue;
            EXPECT_EQ(frame["id"], id) << *text;
            return frame;
        }
        // When the page yields no more text the result is a null JSON, on which `outcome`'s erase
        // throws, failing the test.
        return nullptr;
    }
    // Objects of ordered_json compare in key order, so "ok" has to come before "value" in the
    // frame too.
    static nlohmann::ordered_json succeeded(nlohmann::ordered_json value) {
        return {{"ok", true}, {"value", std::move(value)}};
    }
    static nlohmann::ordered_json failed(const std::string& error) {
        return {{"ok", false}, {"error", error}};
    }
    // The frame without its id.
    nlohmann::ordered_json outcome(const std::string& name, const std::string& args) {
        auto frame = answer(name, args);
        frame.erase("id");
        return frame;
    }

    desktop::testing::RunningApp run{builder(state)};
    desktop::testing::Page page{run.port(), run.token()};
    int id = 0;
};

TEST_F(DiskCommandsBridgeTest, ADiskIsCreatedOnceAndListedInTheTrashOnceDeleted) {
    EXPECT_EQ(outcome("create_disk", R"({"name":"Disco"})"), succeeded(nullptr));
    EXPECT_EQ(outcome("create_disk", R"({"name":"Disco"})"),
              failed("Esiste già un disco con questo nome."));
    // The spaces around the name do not make it a free one.
    EXPECT_EQ(outcome("nome_disco_libero", R"({"name":" Disco ","space":"local"})"),
              succeeded(false));
    EXPECT_EQ(outcome("delete_disk", R"({"name":"Disco","space":"local"})"), succeeded(nullptr));

    const auto listed = outcome("trashed_disks", R"({"space":"local"})");
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    std::vector<std::string> names;
    for (const auto& disk : listed["value"]) names.push_back(disk["name"]);
    // Stored order, the new disk last, which is why index 2 below is "Disco". The "C" being purged
    // has no deletion time.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "S", "Disco"})) << "R is being purged";
    std::vector<std::string> keys;
    for (const auto& [key, value] : listed["value"][2].items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "id", "deleted_at", "is_byo", "retention_secs"}));
    // 30 days: 30 * 86400 seconds.
    EXPECT_EQ(listed["value"][2]["retention_secs"], 2592000);

    EXPECT_EQ(outcome("restore_disk", R"({"name":"Disco","space":"local"})"), succeeded(nullptr));
    EXPECT_EQ(outcome("rename_disk", R"({"name":"Disco","space":"local","newName":"Foto",)"
                                     R"("description":null})"),
              succeeded(nullptr));
}

TEST_F(DiskCommandsBridgeTest, AMissingKeyFailsTheCallBeforeTheDiskIsTouched) {
    // The key is sent as `new_name`, which does not stand in for `newName`.
    EXPECT_EQ(outcome("rename_disk", R"({"name":"A","space":"local","new_name":"E"})"),
              failed("invalid args `newName` for command `rename_disk`: missing field `newName`"));
    EXPECT_EQ(outcome("delete_disk", R"({"name":"A"})"),
              failed("invalid args `space` for command `delete_disk`: missing field `space`"));
    // Entries are compared whole, against the same list that the fixture stored.
    EXPECT_EQ(catalog(), testing::sample_catalog());
}

}  // namespace
}  // namespace velmora::commands::disk_commands_bridge_test
