// The file chooser's own calls over the real bridge: a folder is listed, and the places given,
// only for a file dialog still open on the calling page; a listing says names, kinds, sizes and
// times, hidden entries only when asked, and a code for a folder that does not read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <velmora/desktop/testing/running_app.hpp>

#include "user_folders.hpp"

namespace velmora::desktop::dialog_browse_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Page;
using testing::RunningApp;

// "cartella" shows a folder dialog and replies with its answer.
InvokeHandler folder_dispatcher() {
    // Returns true before the dialog is answered: the coroutine keeps the call and replies once
    // the answer is there, so the page can make other calls meanwhile. An answer without a path is
    // sent as null.
    return [](App& app, Call& call) {
        if (call.name != "cartella") return false;
        boost::asio::co_spawn(
            app.runtime(),
            [app, call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
                FolderDialog dialog{"Scegli la cartella", std::nullopt};
                // The reply is passed along before it is used, being the only argument that ties
                // the dialog to the page that asked.
                const DialogAnswer answer = co_await app.ask_folder_path(call.reply, dialog);
                call.reply.succeed(answer ? json(*answer) : json(nullptr));
            },
            boost::asio::detached);
        return true;
    };
}

void write_file(const fs::path& file, std::string_view text) {
    // The stream is a temporary that closes at the end of the statement, so the file has its full
    // size when the app lists it.
    std::ofstream(file, std::ios::binary) << text;
}

// A file's time of last change set to `ms` since the epoch.
void set_modified(const fs::path& file, std::int64_t ms) {
    // utimes takes seconds and microseconds, first for the last access and then for the last
    // change. 1'700'000'000'123 ms become 1'700'000'000 s and 123'000 µs.
    const timeval times[2] = {{ms / 1000, (ms % 1000) * 1000}, {ms / 1000, (ms % 1000) * 1000}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

class DialogBrowseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-chooser-XXXXXX").string();
        // The member is set only after this check: if no folder could be made it stays empty, and
        // TearDown then removes nothing.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The id of the folder dialog `page` was just asked to show.
    static json open_dialog(Page& page, int call_id) {
        // This call stays unanswered for as long as the dialog is open; its answer arrives under
        // the same id once the page has replied to the dialog.
        page.call(call_id, "cartella");
        for (int frame = 0; frame < 4; ++frame) {
            const auto next = page.next_answer();
            // Answers have no "event" key and read as "" here, so they are passed over. Frames
            // passed over are lost, and after four without the dialog the result is a null id.
            if (next && next->value("event", "") == "__folder_dialog")
                return next->at("payload").at("id");
        }
        return json();
    }

    // The answer of call `id` among the next frames.
    static json answer_of(Page& page, int id) {
        // Events and answers to other calls may come first. They are dropped, so an answer skipped
        // here cannot be fetched later; after four frames without the wanted one the result is
        // null.
        for (int frame = 0; frame < 4; ++frame) {
            const auto next = page.next_answer();
            if (next && next->value("id", json()) == id) return *next;
        }
        return json();
    }

    // The answer of the call, without its id.
    static json call(Page& page, int id, const std::string& name, const json& args) {
        page.call(id, name, args);
        json answer = answer_of(page, id);
        // Without the id, answers to different calls can be compared with the same expected value.
        // A null answer makes erase throw, which fails the test at this point.
        answer.erase("id");
        return answer;
    }

    static json failure(const std::string& code) { return {{"ok", false}, {"error", code}}; }

    fs::path folder_;
};

TEST_F(DialogBrowseTest, OnlyTheAskingPageListsAndOnlyWhileItsDialogIsOpen) {
    RunningApp run{Builder().invoke_handler(folder_dispatcher())};
    Page asking(run.port(), run.token());
    Page other(run.port(), run.token());
    const json id = open_dialog(asking, 1);
    ASSERT_TRUE(id.is_number_unsigned());
    // Both pages send these same arguments, so only the asking page and the state of its dialog
    // can change the outcome.
    const json listing{{"id", id}, {"path", folder_.string()}};

    EXPECT_EQ(call(asking, 2, "__dialog_list", listing).value("ok", false), true);
    EXPECT_EQ(call(asking, 3, "__dialog_places", {{"id", id}}).value("ok", false), true);
    EXPECT_EQ(call(other, 4, "__dialog_list", listing), failure("no-dialog"));
    EXPECT_EQ(call(other, 5, "__dialog_places", {{"id", id}}), failure("no-dialog"));
    // An id of the wrong type is not converted: it counts as no dialog at all.
    EXPECT_EQ(call(asking, 6, "__dialog_list", {{"id", "1"}, {"path", folder_.string()}}),
              failure("no-dialog"));

    // The page's choice is a call of its own with id 7, while the chosen path comes back as the
    // answer to call 1, which has been waiting since the dialog was opened.
    asking.call(7, "__folder_dialog_reply", {{"id", id}, {"path", folder_.string()}});
    EXPECT_EQ(answer_of(asking, 1).value("value", json()), folder_.string());
    EXPECT_EQ(call(asking, 8, "__dialog_list", listing), failure("no-dialog"))
        << "an answered dialog lists nothing more";
}

TEST_F(DialogBrowseTest, AListingGivesNamesKindsSizesAndTimesAndHiddenEntriesOnlyWhenAsked) {
    fs::create_directory(folder_ / "Foto");
    write_file(folder_ / "nota.txt", "cinque");
    write_file(folder_ / ".nascosto", "x");
    // The link's target does not exist, so there is no size or time to read. The entry must still
    // be listed, as "other" with nulls, and must not fail the listing.
    fs::create_symlink(folder_ / "manca", folder_ / "rotto");
    // Set after the write, which would itself change the time.
    set_modified(folder_ / "nota.txt", 1'700'000'000'123);
    RunningApp run{Builder().invoke_handler(folder_dispatcher())};
    Page page(run.port(), run.token());
    const json id = open_dialog(page, 1);

    const auto entries_of = [&](const json& answer) {
        // Keyed by name, so the order of the entries does not matter to the checks.
        std::map<std::string, json> by_name;
        for (const json& entry : answer.at("value").at("entries")) {
            by_name[entry.at("name")] = entry;
        }
        return by_name;
    };
    const json shown =
        call(page, 2, "__dialog_list", {{"id", id}, {"path", folder_.string() + "/"}});
    ASSERT_EQ(shown.value("ok", false), true) << shown;
    // The slash sent at the end of the path is gone from the answer. The parent is the folder
    // above; taken from the text with its slash, it would have been the folder itself.
    EXPECT_EQ(shown.at("value").at("path"), folder_.string());
    EXPECT_EQ(shown.at("value").at("parent"), folder_.parent_path().string());
    auto entries = entries_of(shown);
    // Foto, nota.txt and rotto. Counted before the lookups below, because operator[] adds a null
    // entry to the map for a name that is missing.
    EXPECT_EQ(entries.size(), 3u) << shown;
    EXPECT_EQ(entries.count(".nascosto"), 0u);
    // "cinque" is six bytes long, and the time comes back in milliseconds exactly as it was set.
    EXPECT_EQ(
        entries["nota.txt"],
        (json{
            {"name", "nota.txt"}, {"kind", "file"}, {"size", 6}, {"modified", 1'700'000'000'123}}));
    EXPECT_EQ(entries["Foto"].at("kind"), "folder");
    EXPECT_EQ(entries["Foto"].at("size"), nullptr);
    EXPECT_TRUE(entries["Foto"].at("modified").is_number_integer());
    EXPECT_EQ(
        entries["rotto"],
        (json{{"name", "rotto"}, {"kind", "other"}, {"size", nullptr}, {"modified", nullptr}}));

    const json with_hidden =
        call(page, 3, "__dialog_list", {{"id", id}, {"path", folder_.string()}, {"hidden", true}});
    EXPECT_EQ(entries_of(with_hidden).count(".nascosto"), 1u) << with_hidden;
    const json root = call(page, 4, "__dialog_list", {{"id", id}, {"path", "/"}});
    // Nothing lies above the root, so its parent is null rather than "/" again.
    EXPECT_EQ(root.at("value").at("parent"), nullptr);
}

TEST_F(DialogBrowseTest, AFolderWhoseNameIsNotUtf8IsListedEnteredAndChosenAsItIs) {
    // The byte 0xFF never occurs in UTF-8, so JSON text cannot carry this name as it is.
    const fs::path odd = folder_ / "a\xFF";
    fs::create_directories(odd / "sotto");
    const std::string odd_text = folder_.string() + "/a\uFFFDFF";
    InvokeHandler chosen = [odd](App& app, Call& call) {
        if (call.name != "cartella") return false;
        boost::asio::co_spawn(
            app.runtime(),
            [app, odd, call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
                FolderDialog dialog{"Scegli la cartella", std::nullopt};
                const DialogAnswer answer = co_await app.ask_folder_path(call.reply, dialog);
                // Compared inside the handler, because the real path holds a byte that a JSON
                // reply cannot carry; only the outcome goes to the page. The answer is tested
                // first, so it is read only when there is one.
                call.reply.succeed(answer && fs::path(*answer) == odd && fs::is_directory(*answer));
            },
            boost::asio::detached);
        return true;
    };
    RunningApp run{Builder().invoke_handler(std::move(chosen))};
    Page page(run.port(), run.token());
    const json id = open_dialog(page, 1);

    const json shown = call(page, 2, "__dialog_list", {{"id", id}, {"path", folder_.string()}});
    ASSERT_EQ(shown.value("ok", false), true) << shown;
    ASSERT_EQ(shown.at("value").at("entries").size(), 1u) << shown;
    EXPECT_EQ(shown.at("value").at("entries")[0].at("name"), "a\uFFFDFF");
    EXPECT_EQ(shown.at("value").at("entries")[0].at("kind"), "folder");

    const json inside = call(page, 3, "__dialog_list", {{"id", id}, {"path", odd_text}});
    ASSERT_EQ(inside.value("ok", false), true) << inside;
    EXPECT_EQ(inside.at("value").at("path"), odd_text);
    EXPECT_EQ(inside.at("value").at("entries")[0].at("name"), "sotto");
    // One level further down the parent is given in the same written form, so the page can use it
    // to go back up.
    const json below = call(page, 4, "__dialog_list", {{"id", id}, {"path", odd_text + "/sotto"}});
    EXPECT_EQ(below.at("value").at("parent"), odd_text) << below;

    page.call(5, "__folder_dialog_reply", {{"id", id}, {"path", odd_text}});
    EXPECT_EQ(answer_of(page, 1).value("value", json()), true) << "the chosen path is the folder";
}

TEST_F(DialogBrowseTest, AFolderThatDoesNotReadAnswersItsCode) {
    write_file(folder_ / "file.txt", "x");
    RunningApp run{Builder().invoke_handler(folder_dispatcher())};
    Page page(run.port(), run.token());
    // One dialog serves all the rows: a failed listing must leave it open, or the next row would
    // get "no-dialog".
    const json id = open_dialog(page, 1);
    struct Case {
        json path;
        std::string code;
    };
    // Below a missing folder the code is "not-found", below a regular file "not-a-folder". The
    // typed U+FFFD rows show that the text is taken literally: read as an escape, the one with 2F
    // would lead to file.txt and give "not-a-folder", and the one with 00 would hold a NUL and
    // give "bad-path".
    const std::vector<Case> cases{
        {nullptr, "bad-path"},
        {"relativa/cartella", "bad-path"},
        {(folder_ / "manca").string(), "not-found"},
        {(folder_ / "manca" / "sotto").string(), "not-found"},
        {(folder_ / "file.txt").string(), "not-a-folder"},
        {(folder_ / "file.txt" / "sotto").string(), "not-a-folder"},
        // A typed U+FFFD before the digits of a NUL or a "/" is no escape.
        {folder_.string() + "\uFFFD00/zzz", "not-found"},
        {folder_.string() + "\uFFFD2Ffile.txt", "not-found"},
        {folder_.string() + std::string(1, '\0') + "/zzz", "bad-path"},
    };
    // The dialog was opened by call 1, so the listings count on from 2.
    int call_id = 1;
    for (const Case& row : cases) {
        json args{{"id", id}};
        // A null row leaves the key out altogether, so it stands for a missing path and not for a
        // null one.
        if (!row.path.is_null()) args["path"] = row.path;
        EXPECT_EQ(call(page, ++call_id, "__dialog_list", args), failure(row.code)) << row.path;
    }
}

// HOME and XDG_CONFIG_HOME pointed into the test's folder while it runs.
class PlacesTest : public DialogBrowseTest {
  protected:
    void SetUp() override {
        // Runs first, because the paths below lie in the folder it makes.
        DialogBrowseTest::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied before setenv runs, which may invalidate the pointer getenv
            // gave. An unset variable is kept as nullopt, so that TearDown can tell it from one
            // set to an empty text.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        home_ = folder_ / "casa";
        fs::create_directories(home_ / "Documenti");
        fs::create_directories(folder_ / "config");
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // Runs last, so the variables no longer point into the folder when it is removed.
        DialogBrowseTest::TearDown();
    }

    json places(const RunOptions& options) {
        // Each call starts an app of its own and ends it on return, so a test can change the files
        // between two calls and have the second one start afresh.
        RunningApp run{Builder().invoke_handler(folder_dispatcher()), {}, options};
        Page page(run.port(), run.token());
        const json id = open_dialog(page, 1);
        return call(page, 2, "__dialog_places", {{"id", id}}).value("value", json());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    fs::path home_;
};

TEST_F(PlacesTest, TheUsersFoldersComeFromUserDirsAndTheDrivesFromTheProgram) {
    // The file keeps $HOME unexpanded: the app has to put in the home folder that SetUp has set.
    write_file(folder_ / "config" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n"
               "XDG_DOWNLOAD_DIR=\"" +
                   (folder_ / "scaricati").string() + "\"\n");
    RunOptions options;
    // The test does not create the drive's path, yet the drive must be listed as given, unlike a
    // user's folder.
    options.dialog_drives = [] {
        return std::vector<DialogDrive>{{"Foto (Z:)", "/run/velmora-drives/Z"}};
    };
    const auto place = [](std::string kind, const fs::path& path) {
        return json{{"kind", kind}, {"path", path.string()}};
    };
    json drive = place("drive", "/run/velmora-drives/Z");
    drive["label"] = "Foto (Z:)";

    // The places form an array, so their order counts too: home, then the user's folders, then the
    // drives. The dialog starts in the documents folder when there is one.
    EXPECT_EQ(
        places(options),
        (json{{"start", (home_ / "Documenti").string()},
              {"places", {place("home", home_), place("documents", home_ / "Documenti"), drive}}}))
        << "a Downloads folder that is missing is no place";

    fs::remove(folder_ / "config" / "user-dirs.dirs");
    // The documents folder now falls back to the home folder, which must not be listed a second
    // time.
    EXPECT_EQ(places({}), (json{{"start", home_.string()}, {"places", {place("home", home_)}}}))
        << "without the file every folder is the home folder";
}

TEST(UserDirsEntryTest, OnlyAQuotedHomeRelativeOrAbsolutePathIsTaken) {
    // The home folder is an argument, so this test needs neither the environment nor a real
    // folder.
    const fs::path home = "/home/ada";
    struct Case {
        std::string text;
        std::optional<fs::path> found;
    };
    // The last usable line wins: a then b gives b, while an unquoted relative second line is
    // passed over and leaves a. Leading blanks are allowed, escaped quotes lose their backslash,
    // and "$HOME/" gives the home folder without the slash. The name has to match as a whole, so
    // one with an X added finds nothing.
    const std::vector<Case> cases{
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n", "/home/ada/Documenti"},
        {"  XDG_DOCUMENTS_DIR=\"/dati/documenti\"", "/dati/documenti"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"", "/home/ada"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/I miei \\\"documenti\\\"\"", "/home/ada/I miei \"documenti\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", "/home/ada/b"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=relativa", "/home/ada/a"},
        {"# XDG_DOCUMENTS_DIR=\"$HOME/commento\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=$HOME/senza-virgolette", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"relativa\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOME/aperta", std::nullopt},
        {"XDG_DOCUMENTS_DIR", std::nullopt},
        {"XDG_DOCUMENTS_DIRX=\"/altro\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Scaricati\"", std::nullopt},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(user_dirs_entry(row.text, "XDG_DOCUMENTS_DIR", home), row.found) << row.text;
    }
}

}  // namespace
}  // namespace velmora::desktop::dialog_browse_test
