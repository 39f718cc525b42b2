// A chosen path goes to the page and back in the page's text form, so an export lands in the
// folder the user chose even when its name is not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <velmora/desktop/page_path_text.hpp>

#include "transfer_fixture.hpp"

namespace velmora::commands::chosen_path_text_test {
namespace {

namespace stdfs = std::filesystem;

using ChosenPathTextTest = testing::TransferCommandsTest;

TEST_F(ChosenPathTextTest, AnExportLandsInTheChosenFolderWhateverItsName) {
    create_disk("Foto", {}, 1);
    struct Case {
        std::string folder;     // the chosen folder's name, as bytes
        std::string choose;     // the command that opens the dialog
        nlohmann::json choice;  // its arguments
        std::string chosen;     // what the dialog answers, within the folder
        std::string issued;     // the path the command answers, within the folder
        std::string run;        // the command that takes it back as "dest"
        nlohmann::json run_args;
        std::string lands;  // what the export writes, within the folder
    };
    const nlohmann::json folder_export = {{"name", "Foto"},
                                          {"space", "local"},
                                          {"radici", nlohmann::json::array()},
                                          {"formato", "cartella"}};
    nlohmann::json zip_export = folder_export;
    zip_export["formato"] = "zip";
    const Case cases[] = {
        {"a\xFF",
         "scegli_cartella_export",
         {{"name", "Foto"}, {"formato", "cartella"}},
         "",
         "Foto",
         "esporta_in_cartella",
         folder_export,
         "Foto/f0"},
        {"b\xEF\xBF\xBD"
         "AB",
         "scegli_cartella_export",
         {{"name", "Foto"}, {"formato", "cartella"}},
         "",
         "Foto",
         "esporta_in_cartella",
         folder_export,
         "Foto/f0"},
        {"c\xFF",
         "scegli_cartella_export",
         {{"name", "Foto"}, {"formato", "zip"}},
         "Foto.zip",
         "Foto.zip",
         "esporta_in_cartella",
         zip_export,
         "Foto.zip"},
        {"d\xFF",
         "scegli_file_pacchetto",
         {{"name", "Foto"}},
         "Foto.velmora",
         "Foto.velmora",
         "esporta_disco_cifrato",
         {{"name", "Foto"}, {"space", "local"}},
         "Foto.velmora"},
    };
    for (const Case& c : cases) {
        const stdfs::path folder_path = folder.path() / c.folder;
        const std::string what = desktop::page_text_of_path(folder_path.string());
        stdfs::create_directories(folder_path);
        pages->answer_dialogs(desktop::page_text_of_path((folder_path / c.chosen).string()));
        const testing::Answer chosen = pages->call(c.choose, c.choice);
        ASSERT_TRUE(chosen.ok) << what << ": " << chosen.text;
        const std::string text = nlohmann::json::parse(chosen.text).get<std::string>();
        EXPECT_EQ(text, desktop::page_text_of_path((folder_path / c.issued).string())) << what;

        nlohmann::json args = c.run_args;
        args["dest"] = text;
        const testing::Answer done = pages->call(c.run, args);
        EXPECT_TRUE(done.ok) << what << ": " << done.text;
        EXPECT_TRUE(stdfs::exists(folder_path / c.lands)) << what;
    }
}

}  // namespace
}  // namespace velmora::commands::chosen_path_text_test
