#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <velmora/app/operations.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "../failing_runtimes.hpp"
#include "transfer_fixture.hpp"
#include "transfer_texts.hpp"

namespace velmora::commands::folder_export_commands_test {
namespace {

namespace stdfs = std::filesystem;
using testing::failed;
using testing::kSessionExpired;
using testing::system_error_text;

std::string file_content(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FolderExportCommandsTest : public testing::TransferCommandsTest {
  protected:
    stdfs::path out(const std::string& name) {
        const stdfs::path path = folder.path() / "fuori" / name;
        issued(path);
        return path;
    }
    static nlohmann::json args(const std::string& dest, const std::string& format,
                               const std::string& space_text = "local",
                               const std::string& name = "Foto") {
        return {{"name", name},
                {"space", space_text},
                {"radici", nlohmann::json::array()},
                {"dest", dest},
                {"formato", format}};
    }
    testing::Answer export_files(const nlohmann::json& arguments) {
        return pages->call("esporta_in_cartella", arguments);
    }
};

TEST_F(FolderExportCommandsTest, ZipInCapitalsWritesAFolder) {
    const DiskId id = create_disk("Foto", {}, 3);
    const testing::Answer exported = export_files(args(out("cartella").string(), "ZIP"));
    ASSERT_TRUE(exported.ok) << exported.text;
    const auto result = nlohmann::ordered_json::parse(exported.text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"esportati", "byte", "incompleti", "gia_presenti",
                                              "falliti", "interrotti"}));
    EXPECT_EQ(result.at("esportati"), 3);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(file_content(out("cartella") / ("f" + std::to_string(i))), file_text(i));
    const auto lines = log_lines("export: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "[timing] export: disco=" + state::disk_id_text(id) + " formato=cartella file=3 byte=" +
        std::to_string(result.at("byte").get<std::uint64_t>()) + " ms="))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" incompleti=0 gia_presenti=0 falliti=0")) << lines[0];

    const testing::Answer again = export_files(args(out("cartella").string(), "cartella"));
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(nlohmann::json::parse(again.text).at("gia_presenti"),
              (nlohmann::json{"f0", "f1", "f2"}));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(FolderExportCommandsTest, AClosedDiskExportsToAZipArchive) {
    create_disk("Foto", {}, 2);
    const stdfs::path archive = out("foto.zip");
    const testing::Answer exported = export_files(args(archive.string(), "zip"));
    ASSERT_TRUE(exported.ok) << exported.text;
    EXPECT_EQ(nlohmann::json::parse(exported.text).at("esportati"), 2);
    EXPECT_EQ(file_content(archive).substr(0, 2), "PK");
    EXPECT_FALSE(stdfs::exists(out("foto.zip.part")));
    const auto lines = log_lines("export: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" formato=zip file=2 "), std::string::npos) << lines[0];
}

// The plan of a mounted disk is its live state: a file written and not yet saved is exported.
TEST_F(FolderExportCommandsTest, AMountedDiskExportsItsLiveFilesAndStaysMounted) {
    create_disk("Foto", {}, 2);
    const auto handle = hold_without_drive("Foto");
    ASSERT_TRUE(handle);
    mount::testing::write_file(*handle->fs, "/vivo.txt", "appena scritto");
    const testing::Answer exported = export_files(args(out("montato").string(), "cartella"));
    ASSERT_TRUE(exported.ok) << exported.text;
    EXPECT_EQ(nlohmann::json::parse(exported.text).at("esportati"), 3);
    EXPECT_EQ(file_content(out("montato") / "vivo.txt"), "appena scritto");
    EXPECT_EQ(table_keys().size(), 1u);
    const auto lines = log_lines("export: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("disco=" + mount::export_key_locked(*handle->fs)), std::string::npos);
}

TEST_F(FolderExportCommandsTest, AFileThatFailsIsListedByItsPathAlone) {
    create_disk("Foto", {}, 1);
    const auto handle = hold_without_drive("Foto");
    ASSERT_TRUE(handle);
    mount::testing::write_file(*handle->fs, "/a: b.txt", "due punti");
    for (const std::string format : {"cartella", "zip"}) {
        const testing::Answer exported =
            export_files(args(out("esito-" + format).string(), format));
        ASSERT_TRUE(exported.ok) << exported.text;
        const auto result = nlohmann::json::parse(exported.text);
        EXPECT_EQ(result.at("falliti"), (nlohmann::json{"a: b.txt"})) << format;
        EXPECT_EQ(result.at("esportati"), 1) << format;
    }
    EXPECT_TRUE(log_lines("export: ").back().ends_with(" falliti=1"));
}

// The plan waits for the drive's lock; the shared runtime, down to one thread here, goes on
// answering meanwhile.
TEST_F(FolderExportCommandsTest, AMountedDisksPlanWaitsForItsDriveOffTheSharedRuntime) {
    create_disk("Foto", {}, 2);
    const auto handle = hold_without_drive("Foto");
    ASSERT_TRUE(handle);
    desktop::RunOptions one_thread;
    one_thread.runtime_threads = 1;
    testing::TransferPage lone{state, one_thread};

    std::unique_lock drive(handle->fs->mutex);
    const int exported =
        lone.send("esporta_in_cartella", args(out("in-attesa").string(), "cartella"));
    // Registered on the runtime's thread, which goes straight on to the plan.
    ASSERT_TRUE(eventually([&] { return app::has_operation(*state, "local", "Foto"); }));
    EXPECT_EQ(lone.answer(lone.send("space_dir"), std::chrono::seconds(10)),
              nlohmann::json(state->session.session.space_dir.string()).dump());
    drive.unlock();

    const testing::Answer done = lone.answer(exported);
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(nlohmann::json::parse(done.text).at("esportati"), 2);
}

TEST_F(FolderExportCommandsTest, AStopInZipModeLeavesNoArchive) {
    create_disk("Foto", {bucket("a")}, 64);
    for (const auto read : {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint})
        storages.at("a").faulty->add_fault(read,
                                           storage::Fault::delay(std::chrono::milliseconds(150)));
    const stdfs::path archive = out("fermato.zip");
    const int running = pages->send("esporta_in_cartella", args(archive.string(), "zip"));
    ASSERT_TRUE(eventually([&] { return pages->operations().size() == 1; }));
    const nlohmann::json listed = pages->operations();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("tipo"), "export");
    EXPECT_EQ(listed[0].at("interrompibile"), true);
    EXPECT_EQ(pages->call("comando_operazione",
                          {{"name", "Foto"}, {"space", "local"}, {"azione", "ferma"}}),
              "true");
    EXPECT_EQ(pages->answer(running),
              failed("esportazione interrotta: l'archivio non è stato scritto"));
    EXPECT_FALSE(stdfs::exists(archive));
    EXPECT_FALSE(stdfs::exists(out("fermato.zip.part")));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(FolderExportCommandsTest, FailuresAnswerTheirTextsAndLeaveNoOperation) {
    create_disk("Foto", {}, 1);
    const std::string dest = out("errori").string();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        nlohmann::json arguments;
        std::string error;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"signed out", [&] { state->session.session.local_space.reset(); }, args(dest, "cartella"),
         "Non autenticato.", [&] { state->session.session.local_space = space; }},
        {"no cloud account", [&] { state->session.session.cloud.reset(); },
         args(dest, "cartella", "cloud"), "Non connesso a un account Velmora.",
         [&] { cloud.sign_in(*state); }},
        {"no such disk", [] {}, args(dest, "cartella", "local", "Nessuno"),
         system_error_text("disco non trovato"), [] {}},
        {"job throws", [&] { state->build_private_runtime = testing::runtimes_throwing("guasto"); },
         args(dest, "cartella"), system_error_text("lavoro terminato da un errore: guasto"),
         [&] { state->build_private_runtime = app::build_private_runtime; }},
        {"job throws, session expired",
         [&] {
             state->build_private_runtime = testing::runtimes_throwing("guasto");
             storage::set_session_expired(true);
         },
         args(dest, "zip"), kSessionExpired,
         [&] {
             state->build_private_runtime = app::build_private_runtime;
             storage::set_session_expired(false);
         }},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(export_files(c.arguments), failed(c.error)) << c.what;
        c.undo();
        EXPECT_EQ(pages->call("stato_operazioni"), "[]") << c.what;
        EXPECT_FALSE(stdfs::exists(dest)) << c.what;
    }
}

TEST_F(FolderExportCommandsTest, ADestinationNotIssuedIsRefused) {
    create_disk("Foto", {}, 1);
    const stdfs::path stray = folder.path() / "altrove";
    EXPECT_EQ(export_files(args(stray.string(), "cartella")),
              failed("Percorso di destinazione non valido."));
    EXPECT_FALSE(stdfs::exists(stray));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(FolderExportCommandsTest, TheDialogsSuggestTheSafeName) {
    create_disk("Foto", {}, 1);
    const std::string chosen = (folder.path() / "scelta").string();
    pages->answer_dialogs(chosen);
    struct Case {
        std::string name;
        std::string format;
        std::string event;
        std::string answer;
        std::string suggested;  // the save dialog's name; empty for the folder dialog
    };
    const Case cases[] = {
        {"CON", "zip", "__save_dialog", chosen, "_CON.zip"},
        {"CON", "cartella", "__folder_dialog", chosen + "/_CON", ""},
        {"a:b", "ZIP", "__folder_dialog", chosen + "/a_b", ""},
        {"...", "cartella", "__folder_dialog", chosen + "/disco", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pages->call("scegli_cartella_export", {{"name", c.name}, {"formato", c.format}}),
                  nlohmann::json(c.answer).dump())
            << c.name;
        ASSERT_FALSE(pages->dialogs().empty());
        const auto& [event, payload] = pages->dialogs().back();
        EXPECT_EQ(event, c.event) << c.name;
        if (c.suggested.empty()) {
            EXPECT_EQ(payload.at("title"), "Scegli dove esportare") << c.name;
        } else {
            EXPECT_EQ(payload.at("title"), "Salva i file in un archivio") << c.name;
            EXPECT_EQ(payload.at("name"), c.suggested) << c.name;
            EXPECT_EQ(payload.at("filter"),
                      (nlohmann::json{{"name", "Archivio ZIP"}, {"extensions", {"zip"}}}));
        }
    }
    // The joined folder is the path issued: the export takes it.
    const testing::Answer exported = export_files(args(chosen + "/disco", "cartella"));
    EXPECT_TRUE(exported.ok) << exported.text;
    pages->answer_dialogs(std::nullopt);
    EXPECT_EQ(pages->call("scegli_cartella_export", {{"name", "Foto"}, {"formato", "zip"}}),
              "null");
    EXPECT_EQ(pages->call("scegli_cartella_export", {{"name", "Foto"}, {"formato", "x"}}), "null");
}

}  // namespace
}  // namespace velmora::commands::folder_export_commands_test
