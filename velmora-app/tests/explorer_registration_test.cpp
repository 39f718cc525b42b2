/*
 * Compares the whole key store, in order, with a list built by hand, so a missing, extra or
 * misspelt key or value fails a test. expected_keys derives that list from a program path; the
 * tests get the actual keys from a shell that has just started, from a store still holding entries
 * of an earlier path, and from calls given no path. Change notices go to a recorder through its
 * sink, so their number and content are checked along with the keys.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/explorer_registration.hpp>
#include <velmora/shell/testing/change_notice_recorder.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "running_shell.hpp"

namespace velmora::app::explorer_registration_test {
namespace {

using registry::KeyStore;
using registry::RegistryKey;
using shell::testing::ChangeNotice;
using shell::testing::ChangeNoticeRecorder;
using storage::testing::TempFolder;

// Every key both registrations leave in an empty hive, in the store's order.
std::vector<RegistryKey> expected_keys(const std::string& exe) {
    // Only the path is quoted and the icon index stays outside: /a/velmora gives "/a/velmora",0.
    const std::string icon = "\"" + exe + "\",0";
    // For /a/velmora and --esporta this gives "/a/velmora" --esporta "%1". The shell puts the
    // selected item's path in place of %1, and the quotes keep a path with spaces one argument.
    const auto command = [&](const char* flag) { return "\"" + exe + "\" " + flag + " \"%1\""; };
    const std::string files = R"(Software\Classes\*\shell\Velmora)";
    const std::string folders = R"(Software\Classes\Directory\shell\Velmora)";
    const std::string type = R"(Software\Classes\Velmora.Disco)";
    const std::string ellipsis = "Esporta\u2026";
    // The comparison depends on order: a parent stands before its children, and * before .velmora
    // before Directory. Keys without values are listed too, since the store reports parents as
    // keys of their own. Folders have no Versioni verb, so their numbering starts with
    // 01PinOffline.
    return {
        {"Software", {}},
        {R"(Software\Classes)", {}},
        {R"(Software\Classes\*)", {}},
        {R"(Software\Classes\*\shell)", {}},
        {files, {{"Icon", icon}, {"MUIVerb", "Velmora"}, {"SubCommands", ""}}},
        {files + R"(\shell)", {}},
        {files + R"(\shell\01Versioni)", {{"", "Versioni"}, {"Icon", icon}}},
        {files + R"(\shell\01Versioni\command)", {{"", command("--versioni")}}},
        {files + R"(\shell\02PinOffline)", {{"", "Rendi disponibile offline"}, {"Icon", icon}}},
        {files + R"(\shell\02PinOffline\command)", {{"", command("--pin-offline")}}},
        {files + R"(\shell\03UnpinOffline)", {{"", "Togli da offline"}, {"Icon", icon}}},
        {files + R"(\shell\03UnpinOffline\command)", {{"", command("--unpin-offline")}}},
        {files + R"(\shell\04Esporta)", {{"", ellipsis}, {"Icon", icon}}},
        {files + R"(\shell\04Esporta\command)", {{"", command("--esporta")}}},
        {R"(Software\Classes\.velmora)", {{"", "Velmora.Disco"}}},
        {R"(Software\Classes\Directory)", {}},
        {R"(Software\Classes\Directory\shell)", {}},
        {folders, {{"Icon", icon}, {"MUIVerb", "Velmora"}, {"SubCommands", ""}}},
        {folders + R"(\shell)", {}},
        {folders + R"(\shell\01PinOffline)", {{"", "Rendi disponibile offline"}, {"Icon", icon}}},
        {folders + R"(\shell\01PinOffline\command)", {{"", command("--pin-offline")}}},
        {folders + R"(\shell\02UnpinOffline)", {{"", "Togli da offline"}, {"Icon", icon}}},
        {folders + R"(\shell\02UnpinOffline\command)", {{"", command("--unpin-offline")}}},
        {folders + R"(\shell\03Esporta)", {{"", ellipsis}, {"Icon", icon}}},
        {folders + R"(\shell\03Esporta\command)", {{"", command("--esporta")}}},
        {type, {{"", "Disco Velmora (cifrato)"}}},
        {type + R"(\DefaultIcon)", {{"", icon}}},
        {type + R"(\shell)", {}},
        {type + R"(\shell\open)", {}},
        {type + R"(\shell\open\command)", {{"", command("--importa")}}},
    };
}

// Expected once per pair of registrations: only the package association is handed a notifier, the
// verbs are not.
const ChangeNotice kAssociationNotice{shell::ChangeEvent::AssocChanged, 0, u""};

TEST(ExplorerRegistrationTest, AStartWritesEveryEntryForTheRunningProgram) {
    // Declared outside the block so that it outlives the shell, whose state holds its sink.
    const ChangeNoticeRecorder notices;
    std::vector<RegistryKey> keys;
    std::string exe;
    {
        // The sink is put in through the set-up callback because the notice checked below comes
        // from the start itself.
        testing::RunningShell shell([&](AppState& state) { state.change_notify = notices.sink(); });
        // Resolves the link to the real path of the running test binary, which is the program a
        // start registers here.
        exe = std::filesystem::canonical("/proc/self/exe").string();
        // A failed read becomes an empty list, which then shows up as a mismatch below.
        keys = user_registry().keys().value_or(std::vector<RegistryKey>{});
    }
    EXPECT_EQ(keys, expected_keys(exe));
    EXPECT_EQ(notices.notices(), std::vector<ChangeNotice>{kAssociationNotice});
}

TEST(ExplorerRegistrationTest, OldVerbsGoAndAMovedProgramIsWrittenAnew) {
    const TempFolder folder;
    const KeyStore store(folder.path() / "registro.json");
    // The first registration fills the store with the old path, so the second has to replace
    // values and not merely add keys. Its notice bypasses the recorder.
    register_explorer_verbs(store, "/old/velmora");
    register_package_association(store, "/old/velmora", shell::change_notify);
    // Three kinds of leftovers: verbs beside the submenu with the Velmora prefix, an unknown verb
    // inside the submenu, and a key spelt in another case. Key names ignore case, so the last one
    // lands under the existing Directory\shell\Velmora and must go with it.
    const std::string old_verbs[] = {
        R"(Software\Classes\*\shell\VelmoraVersioni\command)",
        R"(Software\Classes\*\shell\VelmoraPinOffline\command)",
        R"(Software\Classes\*\shell\VelmoraUnpinOffline)",
        R"(Software\Classes\Directory\shell\VelmoraPinOffline\command)",
        R"(Software\Classes\Directory\shell\VelmoraUnpinOffline)",
        R"(Software\Classes\*\shell\Velmora\shell\05Vecchio\command)",
        R"(Software\Classes\directory\SHELL\velmora\Extra)",
    };
    for (const std::string& key : old_verbs) {
        ASSERT_TRUE(store.create_key(key)) << key;
        ASSERT_TRUE(store.set_value(key, "", "\"/old/velmora\" --x \"%1\"")) << key;
    }
    ASSERT_TRUE(store.create_key(R"(Software\Classes\*\shell\Altro\command)"));

    const ChangeNoticeRecorder notices;
    // The space in the path shows that the quoting holds in the icon and command values.
    const std::string moved = "/home/utente/Programmi nuovi/velmora";
    register_explorer_verbs(store, moved);
    register_package_association(store, moved, notices.sink());

    std::vector<RegistryKey> expected = expected_keys(moved);
    // Another program's verb is left alone.
    const RegistryKey other[] = {{R"(Software\Classes\*\shell\Altro)", {}},
                                 {R"(Software\Classes\*\shell\Altro\command)", {}}};
    // Indexes 0 to 3 are Software, Classes, * and its shell key; Altro sorts before Velmora, so
    // its two keys go in at 4.
    expected.insert(expected.begin() + 4, std::begin(other), std::end(other));
    EXPECT_EQ(store.keys(), expected);
    EXPECT_EQ(notices.notices(), std::vector<ChangeNotice>{kAssociationNotice});
}

TEST(ExplorerRegistrationTest, WithoutTheProgramsPathNothingIsTouched) {
    const TempFolder folder;
    const KeyStore store(folder.path() / "registro.json");
    // A verb that a normal registration would remove: without a path the clean-up must not run
    // either, or the user would lose entries with nothing put in their place.
    ASSERT_TRUE(store.create_key(R"(Software\Classes\*\shell\VelmoraVersioni)"));
    const auto before = store.keys();

    const ChangeNoticeRecorder notices;
    register_explorer_verbs(store, std::nullopt);
    register_package_association(store, std::nullopt, notices.sink());
    EXPECT_EQ(store.keys(), before);
    EXPECT_TRUE(notices.notices().empty());
}

}  // namespace
}  // namespace velmora::app::explorer_registration_test
