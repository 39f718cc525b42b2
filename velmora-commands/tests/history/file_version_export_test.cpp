#include <gtest/gtest.h>

#include <velmora/commands/history/file_version_export.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "version_page.hpp"

namespace velmora::commands::file_version_export_test {
namespace {

TEST(ExportFileName, IsThePathsLastPartOrFile) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b.txt", "b.txt"}, {"/b.txt", "b.txt"}, {"b.txt", "b.txt"},
        {"/a/", "file"},       {"", "file"},        {"/a/.nascosto", ".nascosto"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(export_file_name(path), name) << path;
}

// Without any disk mounted: the four commands refuse before anything else, the export before
// it shows a dialog; an argument missing or of another type fails the call at once.
TEST(FileVersionCommands, OnADiskNotMountedRefuseBeforeAnyDialog) {
    storage::testing::TempFolder folder;
    testing::VersionPage page(app::new_app_state(folder.path() / "config.json", app::Session{}));
    const nlohmann::json args = {
        {"name", "Disco"}, {"space", "local"}, {"path", "/a.txt"}, {"node", std::string(64, 'a')}};
    for (const std::string command : {"live_file_versions", "live_file_version_view",
                                      "live_file_version_restore", "live_file_version_export"}) {
        EXPECT_EQ(page.call(command, args),
                  testing::failed("Monta il disco per vedere le versioni dei file."))
            << command;
    }
    EXPECT_TRUE(page.dialogs().empty());

    nlohmann::json numbered = args;
    numbered["node"] = 7;
    EXPECT_EQ(page.call("live_file_version_export", numbered),
              testing::failed("invalid args `node` for command `live_file_version_export`: "
                              "invalid type: integer, expected a string"));
    nlohmann::json without_path = args;
    without_path.erase("path");
    EXPECT_EQ(page.call("live_file_version_restore", without_path),
              testing::failed("invalid args `path` for command `live_file_version_restore`: "
                              "missing field `path`"));
}

// The view and the export take an optional "file" after the node, which names nothing: a text or
// null goes on as without it, any other type fails the call.
TEST(FileVersionCommands, ViewAndExportTakeAnOptionalFileKey) {
    storage::testing::TempFolder folder;
    testing::VersionPage page(app::new_app_state(folder.path() / "config.json", app::Session{}));
    const nlohmann::json args = {
        {"name", "Disco"}, {"space", "local"}, {"path", "/a.txt"}, {"node", std::string(64, 'a')}};
    for (const std::string command : {"live_file_version_view", "live_file_version_export"}) {
        for (const nlohmann::json& file : {nlohmann::json("b.exe"), nlohmann::json()}) {
            nlohmann::json with_file = args;
            with_file["file"] = file;
            EXPECT_EQ(page.call(command, with_file),
                      testing::failed("Monta il disco per vedere le versioni dei file."))
                << command << " " << file;
        }
        nlohmann::json numbered = args;
        numbered["file"] = 3;
        EXPECT_EQ(page.call(command, numbered),
                  testing::failed("invalid args `file` for command `" + command +
                                  "`: invalid type: integer, expected a string"));
    }
    EXPECT_TRUE(page.dialogs().empty());
}

}  // namespace
}  // namespace velmora::commands::file_version_export_test
