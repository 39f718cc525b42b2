/*
 * Runs the package commands end to end: a test makes disks in a local space, exports one to a
 * package file, then peeks at the package or imports it through a page connected to the running
 * command table. The paths sent have to be issued first, since export, peek and import refuse
 * others. A test that imports a package back into the same space purges the exported disk and
 * waits for the catalog to empty, because a disk still present there is refused. Where calls must
 * overlap, send and answer are used separately, and delays on the storages keep the work running
 * long enough to be observed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <velmora/commands/transfer/package_import_commands.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "../failing_runtimes.hpp"
#include "transfer_fixture.hpp"
#include "transfer_texts.hpp"

namespace velmora::commands::package_commands_test {
namespace {

namespace stdfs = std::filesystem;
using testing::failed;
using testing::kSessionExpired;
using testing::system_error_text;
using testing::user_error_text;

TEST(PackageStem, IsTheFileNameWithoutItsLastExtension) {
    // Both slash kinds separate folders and only the last extension goes: "a/b\\c.d.velmora" has
    // the file name "c.d.velmora", which gives "c.d". A name that is nothing but a leading dot and
    // text, ".velmora", stays whole. Where no file name is left (an empty path, a bare drive, a
    // trailing separator, "..") the stem is an ellipsis.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\pacchetti\\archivio.tar.velmora", "archivio.tar"},
        {".velmora", ".velmora"},
        {"C:\\", "\u2026"},
        {"C:", "\u2026"},
        {"/x/y.velmora", "y"},
        {"D:\\Backup\\Foto.velmora", "Foto"},
        {"/x/senza_estensione", "senza_estensione"},
        {"/x/", "\u2026"},
        {"", "\u2026"},
        {"/x/..", "\u2026"},
        {"a/b\\c.d.velmora", "c.d"},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(package_stem(path), stem) << path;
}

class PackageCommandsTest : public testing::TransferCommandsTest {
  protected:
    // Issues the path as well as building it, so the commands accept it. The same stem gives the
    // same path each time, which lets tests call this again instead of keeping the string.
    std::string package_path(const std::string& stem) {
        return issued(folder.path() / "pacchetti" / (stem + ".velmora"));
    }
    testing::Answer export_package(const std::string& name, const std::string& dest,
                                   const std::string& space_text = "local") {
        return pages->call("esporta_disco_cifrato",
                           {{"name", name}, {"space", space_text}, {"dest", dest}});
    }
    // The destination is fixed to "local", so a test that imports onto another storage has to send
    // the command itself. The call blocks until the answer comes.
    testing::Answer import_package(const std::string& file, const nlohmann::json& name,
                                   const std::string& space_text = "local") {
        nlohmann::json args = {{"file", file}, {"space", space_text}, {"destinazione", "local"}};
        // A discarded JSON value is the marker for "no name": the key is then left out entirely,
        // which is not the same as sending null.
        if (!name.is_discarded()) args["nome"] = name;
        return pages->call("importa_disco_cifrato", args);
    }
};

TEST_F(PackageCommandsTest, AnExportedDiskComesBackUnderANewName) {
    create_disk("Foto", {}, 3);
    const std::string dest = package_path("Foto");
    const testing::Answer exported = export_package("Foto", dest);
    ASSERT_TRUE(exported.ok) << exported.text;
    // The ordered type keeps the keys as the command wrote them; plain nlohmann::json would sort
    // them and the order check below would prove nothing.
    const auto summary = nlohmann::ordered_json::parse(exported.text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : summary.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"chunk", "byte", "mancanti", "percorso", "da_cache"}));
    EXPECT_EQ(summary.at("percorso"), dest);
    EXPECT_TRUE(summary.at("mancanti").empty());
    const auto lines = log_lines("pacchetto.export: ");
    ASSERT_EQ(lines.size(), 1u);
    // The comparison stops at "ms=" because the duration differs from run to run; the end of the
    // line is checked separately below.
    EXPECT_TRUE(lines[0].starts_with(
        "[timing] pacchetto.export: chunk=" +
        std::to_string(summary.at("chunk").get<std::uint64_t>()) +
        " byte=" + std::to_string(summary.at("byte").get<std::uint64_t>()) + " ms="))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" da_cache=0 mancanti=0")) << lines[0];

    // An import is refused while the same disk is in the space, even under a new name, so the
    // original has to go first.
    ASSERT_TRUE(pages->call("purge_disk", {{"name", "Foto"}, {"space", "local"}}).ok);
    // Polls the catalog rather than reading it once, so the test doesn't depend on the entry being
    // gone the moment the purge answers.
    ASSERT_TRUE(eventually([&] { return catalog().empty(); }));

    const testing::Answer peeked =
        pages->call("sbircia_pacchetto", {{"file", dest}, {"space", "local"}});
    ASSERT_TRUE(peeked.ok) << peeked.text;
    const auto peek = nlohmann::json::parse(peeked.text);
    EXPECT_EQ(peek.at("nome"), "Foto");
    EXPECT_EQ(peek.at("chunk"), summary.at("chunk"));
    // Peeking must not leave an entry among the running operations.
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");

    // The typed name has blanks around it, and both the answer and the catalog must show it
    // trimmed: "  Ritorno " becomes "Ritorno".
    const testing::Answer imported = import_package(dest, "  Ritorno ");
    // Compares the raw answer text, so the order of the keys and the absence of further ones are
    // checked too. The counts must equal those the export reported.
    EXPECT_EQ(imported, R"({"nome":"Ritorno","chunk":)" +
                            std::to_string(summary.at("chunk").get<std::uint64_t>()) +
                            R"(,"byte":)" +
                            std::to_string(summary.at("byte").get<std::uint64_t>()) + "}");
    EXPECT_EQ(catalog_names(), std::vector<std::string>{"Ritorno"});
    // Reads each file through a fresh opening of the imported disk, which proves that the content
    // came back and not just the catalog entry.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(read_file("Ritorno", "/f" + std::to_string(i)), file_text(i));
    EXPECT_EQ(log_lines("pacchetto.import: chunk=").size(), 1u);
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(PackageCommandsTest, WithoutANameTheManifestsIsKept) {
    create_disk("Foto", {}, 1);
    // The file is deliberately named unlike the disk: a name taken from the path would come out as
    // "altro nome" instead of "Foto".
    const std::string dest = package_path("altro nome");
    ASSERT_TRUE(export_package("Foto", dest).ok);
    ASSERT_TRUE(pages->call("purge_disk", {{"name", "Foto"}, {"space", "local"}}).ok);
    ASSERT_TRUE(eventually([&] { return catalog().empty(); }));
    const testing::Answer imported = import_package(dest, nlohmann::json::value_t::discarded);
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(nlohmann::json::parse(imported.text).at("nome"), "Foto");
}

// A package's own name that would not show as it is comes back as "Disco importato", as the
// preview says; a typed name like it is refused before any work.
TEST_F(PackageCommandsTest, APackagesUntypableNameIsReplacedAndATypedOneRefused) {
    // U+202E is the right-to-left override, which makes the text after it display reversed. The
    // fixture's create_disk calls the engine directly, and that is how a disk gets such a name
    // here.
    const std::string reversed = "Foto\u202eotoF";
    create_disk(reversed, {}, 1);
    const std::string dest = package_path("Foto");
    ASSERT_TRUE(export_package(reversed, dest).ok);
    const testing::Answer peeked =
        pages->call("sbircia_pacchetto", {{"file", dest}, {"space", "local"}});
    ASSERT_TRUE(peeked.ok) << peeked.text;
    EXPECT_EQ(nlohmann::json::parse(peeked.text).at("nome"), "Disco importato");

    const std::string refused = user_error_text(
        "err.disco.nome_caratteri", {},
        "Il nome del disco non può contenere a capo, caratteri di controllo o segni che "
        "invertono la direzione del testo.");
    // The three names cover a line break, a control character and a direction override. The
    // exported disk is still in the space, so getting this text rather than "already present"
    // shows that the name is checked first.
    for (const std::string& typed :
         {std::string("Foto\nRiga"), std::string("Bell\u0007"), reversed}) {
        EXPECT_EQ(import_package(dest, typed), failed(refused)) << typed;
    }
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");

    // With the disk gone, the import can succeed and its replacement name can be seen in the
    // catalog.
    ASSERT_TRUE(pages->call("purge_disk", {{"name", reversed}, {"space", "local"}}).ok);
    ASSERT_TRUE(eventually([&] { return catalog().empty(); }));
    const testing::Answer imported = import_package(dest, nlohmann::json::value_t::discarded);
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(nlohmann::json::parse(imported.text).at("nome"), "Disco importato");
    EXPECT_EQ(catalog_names(), std::vector<std::string>{"Disco importato"});
}

// Two packages of different disks both imported as "Foto" at once: one of them gets the name.
TEST_F(PackageCommandsTest, TwoConcurrentImportsOfOneNameLeaveOneDisk) {
    // Two separate disks are needed: two packages of one disk could be refused because the disk is
    // already present, which would hide the clash of names.
    create_disk("Uno", {}, 2);
    create_disk("Due", {}, 2);
    ASSERT_TRUE(export_package("Uno", package_path("uno")).ok);
    ASSERT_TRUE(export_package("Due", package_path("due")).ok);
    ASSERT_TRUE(pages->call("purge_disk", {{"name", "Uno"}, {"space", "local"}}).ok);
    ASSERT_TRUE(pages->call("purge_disk", {{"name", "Due"}, {"space", "local"}}).ok);
    ASSERT_TRUE(eventually([&] { return catalog().empty(); }));
    const nlohmann::json common = {{"space", "local"}, {"destinazione", "local"}, {"nome", "Foto"}};
    nlohmann::json first = common;
    first["file"] = package_path("uno");
    nlohmann::json second = common;
    second["file"] = package_path("due");
    // Both calls go out before either answer is read, so the imports can overlap. If the second
    // answer arrives first, the page keeps it until it is asked for.
    const int one = pages->send("importa_disco_cifrato", first);
    const int two = pages->send("importa_disco_cifrato", second);
    const testing::Answer a = pages->answer(one);
    const testing::Answer b = pages->answer(two);
    // Which import wins is not fixed, so the test only asks that exactly one succeeds, then picks
    // out the loser to check its text.
    EXPECT_NE(a.ok, b.ok) << a.text << " / " << b.text;
    const testing::Answer& refused = a.ok ? b : a;
    EXPECT_EQ(refused.text, "in questa destinazione c'è già un disco che si chiama «Foto»");
    const auto names = catalog_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Foto"), 1);
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(PackageCommandsTest, ASecondExportOfOneDiskWaitsForTheFirst) {
    create_disk("Foto", {bucket("a")}, 40);
    // Both kinds of read are slowed, so the export takes long enough to be sampled whichever of
    // them it uses.
    for (const auto read : {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint})
        storages.at("a").faulty->add_fault(read,
                                           storage::Fault::delay(std::chrono::milliseconds(100)));
    const nlohmann::json args = {{"name", "Foto"}, {"space", "local"}};
    nlohmann::json first = args;
    first["dest"] = package_path("primo");
    nlohmann::json second = args;
    second["dest"] = package_path("secondo");
    const int one = pages->send("esporta_disco_cifrato", first);
    // The second export is sent only once the first is listed; otherwise either could start first
    // and the loop below might watch the wrong file.
    const bool registered = eventually([&] { return pages->operations().size() == 1; });
    // The streamed text is evaluated only when the assertion fails. That matters because answer()
    // removes the answer it returns, and it is needed again further down.
    ASSERT_TRUE(registered) << pages->answer(one).text;
    const int two = pages->send("esporta_disco_cifrato", second);
    std::vector<std::size_t> seen;
    // Samples the list of operations until the first package appears at its path. A waiting second
    // export must not show up as a second entry in that time.
    while (!stdfs::exists(package_path("primo"))) {
        const nlohmann::json listed = pages->operations();
        seen.push_back(listed.size());
        if (!listed.empty()) {
            EXPECT_EQ(listed[0].at("tipo"), "pacchetto");
            EXPECT_EQ(listed[0].at("interrompibile"), false);
        }
        // Bounds the loop in case the first export fails and its file never appears.
        if (seen.size() > 2000) break;
    }
    // Guards the next line, where max_element on an empty vector would return end() and be
    // dereferenced.
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 1u) << "one export at a time";
    EXPECT_TRUE(pages->answer(one).ok);
    // The second export is held back, not refused: it still succeeds and writes its own file.
    EXPECT_TRUE(pages->answer(two).ok);
    EXPECT_TRUE(stdfs::exists(package_path("secondo")));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(PackageCommandsTest, FailuresAnswerTheirTextsAndLeaveNoOperation) {
    create_disk("Foto", {}, 1);
    const std::string dest = package_path("Foto");
    ASSERT_TRUE(export_package("Foto", dest).ok);
    const std::string other = package_path("fallito");
    const std::string broken = package_path("rotto");
    // The path is issued and the file exists, so the refusal has to come from reading its content,
    // not from the path check.
    std::ofstream(broken) << std::string(200, 'x');
    // One failure: arrange breaks something, act makes the call, and undo puts back what arrange
    // changed. The cases run in turn on one fixture, so an incomplete undo would spill into those
    // after it.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<testing::Answer()> act;
        std::string error;
        std::function<void()> undo;
    };
    // The signed-out cases clear only the session's reference to the local space; the fixture's
    // own `space` keeps it alive, so undo can put the same one back.
    const Case cases[] = {
        {"mounted", [&] { hold_without_drive("Foto"); },
         [&] { return export_package("Foto", other); },
         user_error_text("err.chiudi_prima.pacchetto", {}, "Chiudi il disco prima di esportarlo."),
         [&] { unmount_all(); }},
        {"signed out", [&] { state->session.session.local_space.reset(); },
         [&] { return export_package("Foto", other); }, "Non autenticato.",
         [&] { state->session.session.local_space = space; }},
        {"signed out, peek", [&] { state->session.session.local_space.reset(); },
         [&] {
             return pages->call("sbircia_pacchetto", {{"file", dest}, {"space", "local"}});
         },
         "Non autenticato.", [&] { state->session.session.local_space = space; }},
        {"signed out, import", [&] { state->session.session.local_space.reset(); },
         [&] { return import_package(dest, "Nuovo"); }, "Non autenticato.",
         [&] { state->session.session.local_space = space; }},
        {"no cloud account", [&] { state->session.session.cloud.reset(); },
         [&] { return export_package("Foto", other, "cloud"); },
         "Non connesso a un account Velmora.", [&] { cloud.sign_in(*state); }},
        {"no cloud account, import", [&] { state->session.session.cloud.reset(); },
         [&] { return import_package(dest, "Nuovo", "cloud"); },
         "Non connesso a un account Velmora.", [&] { cloud.sign_in(*state); }},
        {"writer's own text", [] {}, [&] { return export_package("Nessuno", other); },
         "disco non trovato", [] {}},
        {"importer's own text", [] {}, [&] { return import_package(dest, "Nuovo"); },
         "questo disco è già presente in questo spazio", [] {}},
        {"reader's own text", [] {},
         [&] {
             return pages->call("sbircia_pacchetto", {{"file", broken}, {"space", "local"}});
         },
         "questo file non è un pacchetto Velmora", [] {}},
        {"export throws",
         [&] { state->build_private_runtime = testing::runtimes_throwing("guasto"); },
         [&] { return export_package("Foto", other); },
         system_error_text("lavoro terminato da un errore: guasto"),
         [&] { state->build_private_runtime = app::build_private_runtime; }},
        {"import throws, session expired",
         [&] {
             // The runtime fails just as in the case before, but with the session marked expired
             // the answer is the session text instead of the system error.
             state->build_private_runtime = testing::runtimes_throwing("guasto");
             storage::set_session_expired(true);
         },
         [&] { return import_package(dest, "Nuovo"); }, kSessionExpired,
         [&] {
             state->build_private_runtime = app::build_private_runtime;
             // This flag is set through a free function and not through the test's state, so it
             // has to be cleared by hand.
             storage::set_session_expired(false);
         }},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(c.act(), failed(c.error)) << c.what;
        c.undo();
        // Checked after undo in every case: a failed call must leave no running entry, and the
        // next line checks that it neither added nor removed a disk.
        EXPECT_EQ(pages->call("stato_operazioni"), "[]") << c.what;
        EXPECT_EQ(catalog_names(), std::vector<std::string>{"Foto"}) << c.what;
    }
}

// Paths the page did not get from this run's dialogs are refused before any work.
TEST_F(PackageCommandsTest, PathsNotIssuedAreRefused) {
    create_disk("Foto", {}, 1);
    // Built without issued(), unlike the paths from package_path.
    const std::string stray = (folder.path() / "altrove.velmora").string();
    const testing::Answer exported = export_package("Foto", stray);
    EXPECT_EQ(exported, failed("Percorso di destinazione non valido."));
    EXPECT_FALSE(stdfs::exists(stray));
    // The file now exists, so the two refusals below can't be due to a missing file.
    std::ofstream(stray) << "finto";
    EXPECT_EQ(pages->call("sbircia_pacchetto", {{"file", stray}, {"space", "local"}}),
              failed("Percorso non valido."));
    EXPECT_EQ(import_package(stray, "Nuovo"), failed("Percorso non valido."));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
    // No line with the package prefix means that neither the export nor the import got as far as
    // logging its work.
    EXPECT_TRUE(log_lines("pacchetto.").empty());
}

// A package opened from the file manager reaches the page through "richiesta_importazione",
// never through a dialog: handing it out is what lets the page peek at it and import it.
TEST_F(PackageCommandsTest, APackageHandedOverByTheShellIsImportedOnceThePageTakesIt) {
    create_disk("Foto", {}, 2);
    const std::string exported = package_path("Foto");
    ASSERT_TRUE(export_package("Foto", exported).ok);
    ASSERT_TRUE(pages->call("purge_disk", {{"name", "Foto"}, {"space", "local"}}).ok);
    ASSERT_TRUE(eventually([&] { return catalog().empty(); }));
    const std::string handed = (folder.path() / "consegnato.velmora").string();
    // The exported path was already issued by package_path. The copy gives the same package a path
    // that the page has never been given.
    stdfs::copy_file(exported, handed);
    const auto peek = [&] {
        return pages->call("sbircia_pacchetto", {{"file", handed}, {"space", "local"}});
    };
    // The same peek runs before and after the hand-over, so the only thing that changes between
    // refusal and success is the call that takes the path.
    ASSERT_EQ(peek(), failed("Percorso non valido.")) << "not handed out yet";

    // Puts the path where a request from the shell waits; the next call takes it from there and
    // makes it acceptable to the other commands.
    state->pending_import->with([&](std::optional<std::string>& pending) { pending = handed; });
    EXPECT_EQ(pages->call("richiesta_importazione"), nlohmann::json(handed).dump());
    const testing::Answer peeked = peek();
    ASSERT_TRUE(peeked.ok) << peeked.text;
    EXPECT_EQ(nlohmann::json::parse(peeked.text).at("nome"), "Foto");
    const testing::Answer imported = import_package(handed, "Ritorno");
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(catalog_names(), std::vector<std::string>{"Ritorno"});
    EXPECT_EQ(read_file("Ritorno", "/f1"), file_text(1));
}

// The import's entry is keyed apart from the disks': a disk named as the package's stem shows
// no import on its card, and its stop button leaves the import alone, while the entry's own key
// pauses and resumes it. Four batches of slow uploads keep the import running meanwhile.
TEST_F(PackageCommandsTest, ADiskNamedAsThePackagesStemNeitherShowsNorStopsTheImport) {
    // Attaches bucket "b" under the identifier that the import below names as its destination.
    state->attached_storages->with([](auto& attached) { attached["s3:b"] = bucket("b"); });
    create_disk("Sorgente", {bucket("a")}, 200);
    // The package takes the stem "Foto" although its disk is "Sorgente", so that the unrelated
    // disk "Foto" made below shares its name with the import's entry.
    const std::string dest = package_path("Foto");
    ASSERT_TRUE(export_package("Sorgente", dest).ok);
    ASSERT_TRUE(pages->call("purge_disk", {{"name", "Sorgente"}, {"space", "local"}}).ok);
    ASSERT_TRUE(eventually([&] { return catalog().empty(); }));
    create_disk("Foto", {}, 1);
    for (const auto put : {storage::BackendOperation::Put, storage::BackendOperation::PutReturningId})
        storages.at("b").faulty->add_fault(put,
                                           storage::Fault::delay(std::chrono::milliseconds(100)));
    // Sent directly because import_package waits for the answer and always targets "local".
    const int importing = pages->send("importa_disco_cifrato", {{"file", dest},
                                                                {"space", "local"},
                                                                {"destinazione", "s3:b"},
                                                                {"nome", "Ritorno"}});
    ASSERT_TRUE(eventually([&] { return pages->operations().size() == 1; }))
        << pages->answer(importing).text;
    const nlohmann::json entry = pages->operations().at(0);
    const std::string key = entry.at("chiave");
    // Sends an order to whatever operation has the given key; the answer is "true" if one took it
    // and "false" if none did.
    const auto order = [&](const std::string& name, const char* azione) {
        return pages->call("comando_operazione",
                           {{"name", name}, {"space", "local"}, {"azione", azione}});
    };
    // Pausing comes before the other checks so that the import can't finish while they run. The
    // entry was copied beforehand and doesn't change with it.
    ASSERT_EQ(order(key, "pausa"), "true") << "the import is still running";

    EXPECT_EQ(entry.at("name"), "Foto");
    EXPECT_EQ(entry.at("tipo"), "importazione");
    EXPECT_EQ(entry.at("interrompibile"), true);
    EXPECT_NE(key, "Foto");
    const testing::Answer listed = pages->call("list_disks");
    ASSERT_TRUE(listed.ok) << listed.text;
    // The import is still listed as an operation at this point, so a disk card matched by name
    // would show it here.
    for (const auto& disk : nlohmann::json::parse(listed.text))
        EXPECT_TRUE(disk.at("operazione").is_null()) << disk.dump();
    // Orders under the disk's name find nothing to act on. Had "ferma" reached the import, it
    // could not go on to succeed below.
    EXPECT_EQ(order("Foto", "ferma"), "false");
    EXPECT_EQ(order("Foto", "riprendi"), "false");

    // Without this the import would stay paused and the wait for its answer would run into the
    // deadline.
    EXPECT_EQ(order(key, "riprendi"), "true");
    const testing::Answer imported = pages->answer(importing);
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(nlohmann::json::parse(imported.text).at("nome"), "Ritorno");
    // Reads the last of the 200 files, to show that the pause didn't cut the import short.
    EXPECT_EQ(read_file("Ritorno", "/f199"), file_text(199));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(PackageCommandsTest, TheDialogsProposeAndIssueTheirPaths) {
    create_disk("Foto", {}, 1);
    const std::string chosen = (folder.path() / "scelto.velmora").string();
    // The reply stays in force for all later dialogs until it is set again, so one path serves
    // both the save and the open dialogs.
    pages->answer_dialogs(chosen);
    EXPECT_EQ(pages->call("scegli_file_pacchetto", {{"name", "Foto 2024"}}),
              nlohmann::json(chosen).dump());
    EXPECT_EQ(pages->call("scegli_file_pacchetto", {{"name", "CON"}}),
              nlohmann::json(chosen).dump());
    // No issued() call was made for this path: having been chosen in the save dialog is what makes
    // the export accept it.
    EXPECT_TRUE(export_package("Foto", chosen).ok);
    EXPECT_EQ(pages->call("scegli_pacchetto_da_importare"), nlohmann::json(chosen).dump());
    EXPECT_TRUE(pages->call("sbircia_pacchetto", {{"file", chosen}, {"space", "local"}}).ok);
    // From here on the dialogs are cancelled, and the commands must answer null rather than an
    // error.
    pages->answer_dialogs(std::nullopt);
    EXPECT_EQ(pages->call("scegli_file_pacchetto", {{"name", "Foto"}}), "null");
    EXPECT_EQ(pages->call("scegli_pacchetto_da_importare"), "null");

    const auto& shown = pages->dialogs();
    // Five dialogs in the order shown: save, save, open, then the cancelled save and open. An
    // assertion, because the lines below index into the list.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].first, "__save_dialog");
    EXPECT_EQ(shown[0].second.at("title"), "Salva il disco Velmora (cifrato)");
    EXPECT_EQ(shown[0].second.at("name"), "Foto 2024.velmora");
    EXPECT_EQ(shown[0].second.at("filter"),
              (nlohmann::json{{"name", "Disco Velmora"}, {"extensions", {"velmora"}}}));
    // CON is a reserved device name on Windows, so the proposed file name gets an underscore in
    // front: "CON" becomes "_CON.velmora".
    EXPECT_EQ(shown[1].second.at("name"), "_CON.velmora");
    EXPECT_EQ(shown[2].first, "__open_dialog");
    EXPECT_EQ(shown[2].second.at("title"), "Scegli il disco Velmora da importare");
    EXPECT_EQ(shown[2].second.at("filter"),
              (nlohmann::json{{"name", "Disco Velmora"}, {"extensions", {"velmora"}}}));
}

}  // namespace
}  // namespace velmora::commands::package_commands_test
