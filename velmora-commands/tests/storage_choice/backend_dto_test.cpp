/*
 * Checks how storage records sent by the page are read, and how they become storage configurations
 * once the session's credentials are added. The bridge tests run a real app with one extra
 * command, send it raw JSON and compare both the answer and what the command stored. They also
 * make sure that no secret from the arguments turns up in an answer or in the diagnostic log. The
 * last test calls the reader and require_oauth_account directly, with and without linked accounts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/commands/storage_choice/backend_dto.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::backend_dto_test {
namespace {

using desktop::testing::Page;
using desktop::testing::RunningApp;
using Json = nlohmann::json;
using storage::BackendConfig;
namespace config = storage::config;

// Each provider gets a different token, so a configuration built from the wrong credential would
// not compare equal.
app::Session linked_session() {
    app::Session session;
    session.dropbox_credentials.emplace("rt-dropbox");
    session.gdrive_credentials.emplace("rt-gdrive");
    session.onedrive_credentials.emplace("rt-onedrive");
    return session;
}

// What the test row last read, each record mapped with every provider linked: `backend`, then
// the elements of `backends`.
struct ReadRecords {
    std::mutex mutex;
    std::optional<std::vector<BackendConfig>> records;  // guarded by mutex
};
// The command is a plain function named in the table and has no way to reach the fixture, so both
// meet in this one static object.
ReadRecords& read_records() {
    static ReadRecords records;
    return records;
}

// The results are dereferenced without a test, which relies on linked_session holding a credential
// for every provider a record can name. A new provider needs one there too.
void prova_supporti(CommandContext& context, BackendDto backend, std::vector<BackendDto> backends) {
    const app::Session session = linked_session();
    std::vector<BackendConfig> records{*require_oauth_account(backend, session)};
    for (const BackendDto& each : backends)
        records.push_back(*require_oauth_account(each, session));
    {
        const std::scoped_lock lock(read_records().mutex);
        // Stored before the reply is sent: the test takes the records as soon as it has the
        // answer. The lock is released first, so it is not held while replying.
        read_records().records = std::move(records);
    }
    // Reports whether the call's raw text and parsed arguments are already empty when the command
    // runs. Both can hold secrets.
    context.call.reply.succeed(Json{{"frame_vuoto", context.call.frame.empty()},
                                    {"argomenti_vuoti", context.call.args.empty()}});
}

CommandTable test_commands() {
    CommandTable table = program_commands();
    // The names are the keys looked up in the arguments, given in the order of the function's
    // parameters after the context.
    table.add(sync_command<prova_supporti>("prova_supporti", Arg<BackendChoice>{"backend"},
                                           Arg<List<BackendChoice>>{"backends"}));
    return table;
}

desktop::Builder builder(std::shared_ptr<app::AppState> state) {
    desktop::Builder made;
    // The handler owns the table, so it lives as long as the handler does, and every call is
    // dispatched through the same one.
    made.manage(std::move(state))
        .invoke_handler([table = test_commands()](desktop::App& app, desktop::Call& call) {
            return dispatch(table, app, call);
        });
    return made;
}

// Read in binary, so the bytes come back as written. A file that cannot be opened gives an empty
// text.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every diagnostic line into the folder's "diag.log".
bool log_into(storage::testing::ScopedEnv& env, const storage::testing::TempFolder& folder) {
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
    env.set("VELMORA_DBG_LOG", "1");
    // The value carries no news; it only lets the call initialise a member and so run at a fixed
    // point of the construction.
    return true;
}

// The order of the members matters. They are built from top to bottom: the folder and the
// environment first, then the app that uses them, then the page that needs the app's port and
// token. They are destroyed in reverse, so the app is gone before its folder and environment.
class BackendDtoBridgeTest : public ::testing::Test {
  protected:
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    bool logging = log_into(env, folder);  // before the run starts
    RunningApp run{builder(app::new_app_state(folder.path() / "config.json", app::Session{}))};
    Page page{run.port(), run.token()};
    // The id of the latest call; it is raised before use, so the first call has id 1.
    int id = 0;

    // The answer's text after its id, which must be the call's.
    std::string call(const std::string& args) {
        // The arguments go in as text, not through a Json value, which would merge repeated keys
        // and sort them. The rows on duplicates and on the place of `kind` depend on this.
        page.send_text(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"prova_supporti","args":)" +
                       args + "}");
        for (auto text = page.next_text(); text; text = page.next_text()) {
            // Window events arrive on the same connection and answer no call, so they are passed
            // over.
            if (Json::parse(*text).value("event", "") == "__window") continue;
            const std::string head = R"({"id":)" + std::to_string(id);
            // A wrong id, like a missing answer below, is returned as a text that matches no
            // expected answer, so the comparison fails and shows what came.
            if (!text->starts_with(head)) return "(risposta di un'altra chiamata) " + *text;
            return text->substr(head.size());
        }
        return "(nessuna risposta)";
    }

    static std::optional<std::vector<BackendConfig>> take_read_records() {
        const std::scoped_lock lock(read_records().mutex);
        // Taking the records leaves none behind, so a refused call cannot be credited with those
        // of the row before.
        return std::exchange(read_records().records, std::nullopt);
    }
};

// Json sorts object keys, so "argomenti_vuoti" comes first although the command names it second.
constexpr std::string_view kRead =
    R"(,"ok":true,"value":{"argomenti_vuoti":true,"frame_vuoto":true}})";

std::string refused(std::string_view key, std::string_view reason) {
    // dump() adds the quotes and escapes the message as the reply itself would.
    return R"(,"ok":false,"error":)" +
           Json(invalid_args_text(key, "prova_supporti", reason)).dump() + "}";
}

// `backend` as given, with an empty `backends`, and a secret beside them.
std::string one(const std::string& backend) {
    return R"({"backend":)" + backend + R"(,"backends":[],"nota":"SEGRETO"})";
}

// `backends` as given, after a good `backend`.
std::string many(const std::string& backends) {
    return R"({"nota":"SEGRETO","backend":{"kind":"onedrive"},"backends":)" + backends + "}";
}

TEST_F(BackendDtoBridgeTest, RecordsAreReadWholeOrRefusedWithTheReasonAndNoSecret) {
    // Every secret contains SEGRETO, so one search finds any of them, whole or within a longer
    // text.
    const config::S3 s3{"https://s3.example", "eu", "b", "SEGRETO-A", "SEGRETO-S"};
    const config::WebDav dav{"https://dav.example/d", "u", ""};
    const config::WebDav dav_secret{"https://dav.example/d", "u", "SEGRETO"};
    const BackendConfig dropbox = config::Dropbox{"rt-dropbox"};
    const BackendConfig gdrive = config::Gdrive{"rt-gdrive"};
    const BackendConfig onedrive = config::OneDrive{"rt-onedrive"};
    const std::string variants = "expected one of `s3`, `webdav`, `dropbox`, `gdrive`, `onedrive`";
    // Leaves out `kind`, so a row can put it after the fields and show that the order of the keys
    // does not matter.
    const std::string s3_fields =
        R"("endpoint":"https://s3.example","region":"eu","bucket":"b","access":"SEGRETO-A",)"
        R"("secret":"SEGRETO-S")";
    struct Case {
        std::string args;
        // When present, it holds `backend` first and then the elements of `backends`.
        std::optional<std::vector<BackendConfig>> read;  // none: refused
        std::string key;
        std::string reason;
    };
    // Keys a kind does not use are ignored, even repeated, but `kind` and its own fields may
    // appear once. Names are matched exactly, so "Password" leaves `password` missing. The first
    // problem met is the one reported: with "access" given as 5 and then again, the type is named
    // and not the repetition. In the array form, too few elements are counted without the kind, so
    // ["webdav","SEGRETO"] has length 1, while too many are counted with it, so
    // ["dropbox","SEGRETO"] has length 2.
    const Case cases[] = {
        {one(R"({"kind":"dropbox"})"), {{dropbox}}, "", ""},
        {one(R"({"kind":"dropbox","endpoint":"SEGRETO","endpoint":5})"), {{dropbox}}, "", ""},
        {one("{" + s3_fields + R"(,"extra":"SEGRETO","kind":"s3"})"), {{s3}}, "", ""},
        {one(R"({"kind":"webdav","base_url":"https://dav.example/d","username":"u",)"
             R"("Password":"SEGRETO"})"),
         std::nullopt, "backend", "missing field `password`"},
        {one(R"({"kind":"webdav","base_url":"https://dav.example/d","username":"u",)"
             R"("password":""})"),
         {{dav}},
         "",
         ""},
        {one(R"(["webdav","https://dav.example/d","u","SEGRETO"])"), {{dav_secret}}, "", ""},
        {one(R"(["onedrive"])"), {{onedrive}}, "", ""},
        {one(R"({"kind":"S3","secret":"SEGRETO"})"), std::nullopt, "backend",
         "unknown variant `S3`, " + variants},
        {one(R"({"kind":"dropbox "})"), std::nullopt, "backend",
         "unknown variant `dropbox `, " + variants},
        {one(R"(["WebDAV"])"), std::nullopt, "backend", "unknown variant `WebDAV`, " + variants},
        {one(R"({"kind":5,"secret":"SEGRETO"})"), std::nullopt, "backend",
         "invalid type: integer, expected variant identifier"},
        {one("{}"), std::nullopt, "backend", "missing field `kind`"},
        {one(R"({"access":"SEGRETO","kind":"s3"})"), std::nullopt, "backend",
         "missing field `endpoint`"},
        {one(R"({"kind":"dropbox","secret":"SEGRETO","kind":"dropbox"})"), std::nullopt, "backend",
         "duplicate field `kind`"},
        {one("{" + s3_fields + R"(,"kind":"s3","region":"SEGRETO"})"), std::nullopt, "backend",
         "duplicate field `region`"},
        {one(R"({"kind":"s3","secret":"SEGRETO","secret":"SEGRETO"})"), std::nullopt, "backend",
         "duplicate field `secret`"},
        {one(R"({"kind":"s3","access":5,"access":"SEGRETO"})"), std::nullopt, "backend",
         "invalid type: integer, expected a string"},
        {one("5"), std::nullopt, "backend",
         "invalid type: integer, expected internally tagged enum BackendDto"},
        {one("null"), std::nullopt, "backend",
         "invalid type: null, expected internally tagged enum BackendDto"},
        {one(R"("SEGRETO")"), std::nullopt, "backend",
         "invalid type: string, expected internally tagged enum BackendDto"},
        {one(R"({"kind":"webdav","base_url":5,"username":"u","password":"SEGRETO"})"), std::nullopt,
         "backend", "invalid type: integer, expected a string"},
        {one(R"({"kind":"webdav","base_url":"u","username":"u","password":["SEGRETO"]})"),
         std::nullopt, "backend", "invalid type: sequence, expected a string"},
        {one("[]"), std::nullopt, "backend",
         "invalid length 0, expected internally tagged enum BackendDto"},
        {one(R"(["webdav","SEGRETO"])"), std::nullopt, "backend",
         "invalid length 1, expected struct variant BackendDto::WebDav with 3 elements"},
        {one(R"(["s3","e","r","b","SEGRETO"])"), std::nullopt, "backend",
         "invalid length 4, expected struct variant BackendDto::S3 with 5 elements"},
        {one(R"(["s3","e",5,"b","a","SEGRETO"])"), std::nullopt, "backend",
         "invalid type: integer, expected a string"},
        {one(R"(["dropbox","SEGRETO"])"), std::nullopt, "backend",
         "invalid length 2, expected fewer elements in array"},
        {many(R"([["gdrive"],{"kind":"dropbox"},{)" + s3_fields + R"(,"kind":"s3"}])"),
         {{onedrive, gdrive, dropbox, s3}},
         "",
         ""},
        {many(R"([{"kind":"gdrive"},["webdav","u","SEGRETO"]])"), std::nullopt, "backends",
         "invalid length 2, expected struct variant BackendDto::WebDav with 3 elements"},
        {many(R"({"kind":"gdrive","secret":"SEGRETO"})"), std::nullopt, "backends",
         "invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
        const std::string answer = call(c.args);
        EXPECT_EQ(answer, c.read ? std::string(kRead) : refused(c.key, c.reason)) << c.args;
        EXPECT_EQ(answer.find("SEGRETO"), std::string::npos) << c.args;
        // For a refused row this expects none, which shows that the command did not run at all.
        // The call has to come first, since its answer is what tells that the records are in
        // place.
        EXPECT_EQ(take_read_records(), c.read) << c.args;
    }
    // Looked at once after the last row, because the log gathers the lines of all the calls.
    EXPECT_EQ(read_text(folder.path() / "diag.log").find("SEGRETO"), std::string::npos);
}

// The record read from `value`, as the reader finds it in a call's arguments.
Read<BackendDto> read_record(const std::string& value) {
    // The parsed arguments are an empty object, so the record can only be read from the raw text
    // of the frame.
    const desktop::Call call{"prova", Json::object(), desktop::Reply({}, 1),
                             R"({"id":1,"cmd":"prova","args":{"backend":)" + value + "}}"};
    return CallArguments(call).get<BackendChoice>("backend");
}

std::string link_first(const std::string& provider) {
    // The parts are a marker, the message key, a parameter and the plain text, set apart by the
    // byte 1. The literal is broken before "err" and "Collega" because e and C are hexadecimal
    // digits and would otherwise be taken into the \x01 escape.
    return "\x01I18N\x01"
           "err.oauth.collega_prima_disco\x01provider=" +
           provider +
           "\x01"
           "Collega prima l'account " +
           provider + ", poi crea il disco.";
}

TEST(RequireOauthAccountTest, EachKindWithAndWithoutItsCredential) {
    struct Case {
        std::string record;
        BackendConfig linked;
        std::optional<std::string> unlinked_error;  // none: the same result without links
    };
    // S3 and WebDAV carry their own credentials in the record, so the session makes no difference
    // to them. The other three take theirs from the session, and without it the error shows a
    // display name, such as "Google Drive" for `gdrive`.
    const Case cases[] = {
        {R"({"kind":"s3","endpoint":"https://s3.example","region":"eu","bucket":"b",)"
         R"("access":"AK","secret":"SK"})",
         config::S3{"https://s3.example", "eu", "b", "AK", "SK"}, std::nullopt},
        {R"(["webdav","https://dav.example/d","u",""])",
         config::WebDav{"https://dav.example/d", "u", ""}, std::nullopt},
        {R"({"kind":"dropbox","endpoint":"ignored"})", config::Dropbox{"rt-dropbox"},
         link_first("Dropbox")},
        {R"({"kind":"gdrive"})", config::Gdrive{"rt-gdrive"}, link_first("Google Drive")},
        {R"(["onedrive"])", config::OneDrive{"rt-onedrive"}, link_first("OneDrive")},
    };
    const app::Session linked = linked_session();
    const app::Session unlinked;
    for (const Case& c : cases) {
        const auto record = read_record(c.record);
        // Stops the test here if the record was not read, since the lines below dereference it.
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(require_oauth_account(*record, linked), c.linked) << c.record;
        const auto without = require_oauth_account(*record, unlinked);
        if (c.unlinked_error) {
            EXPECT_EQ(without, std::unexpected(*c.unlinked_error)) << c.record;
        } else {
            EXPECT_EQ(without, c.linked) << c.record;
        }
    }
    // The configurations get the token while the session keeps its own, so the same session can
    // serve further records.
    EXPECT_EQ(linked.dropbox_credentials->view(), "rt-dropbox");
}

}  // namespace
}  // namespace velmora::commands::backend_dto_test
