/*
 * Checks the exact JSON text of the records the shell sends to the page. Each record is converted
 * to an ordered JSON value, turned into text by `record_text` and compared as a whole string, so a
 * renamed key, a changed order or a dropped null fails. A second test feeds mount reports through
 * `open_file_infos` and checks the list that comes out.
 */
#include <gtest/gtest.h>

#include <velmora/app/shell_records.hpp>
#include <velmora/commands/records/json_text.hpp>

namespace velmora::app::shell_records_test {
namespace {

using commands::record_text;

TEST(ShellRecordsTest, EachRecordWritesItsKeysInTheirOrder) {
    // `ordered_json` keeps keys in insertion order, whereas the default `json` type sorts them by
    // name and would hide a change of order. Converting to it here also lets one table hold
    // records of different types.
    const struct {
        const char* record;
        nlohmann::ordered_json value;
        std::string text;
    } cases[] = {
        {"OperazioneInfo",
         OperazioneInfo{.space = "cloud",
                        .name = "Foto",
                        .chiave = "Foto",
                        .tipo = "export",
                        .fatti = 1,
                        .totale = 2,
                        .interrompibile = true,
                        .provider = std::nullopt,
                        .ruolo = "sorgente"},
         R"({"space":"cloud","name":"Foto","chiave":"Foto","tipo":"export","fatti":1,)"
         R"("totale":2,"interrompibile":true,"provider":null,"ruolo":"sorgente"})"},
        {"OpenFileInfo", OpenFileInfo{.nome = "a.txt", .fermo_da_secondi = 5},
         R"({"nome":"a.txt","fermo_da_secondi":5,"nato_in_sessione":false})"},
        {"LockWarning",
         LockWarning{.file = {{.nome = "nota.txt",
                               .fermo_da_secondi = std::nullopt,
                               .nato_in_sessione = true}},
                     .secondi = 30},
         R"({"file":[{"nome":"nota.txt","fermo_da_secondi":null,"nato_in_sessione":true}],)"
         R"("secondi":30})"},
        {"LockWarning with no file", LockWarning{.file = {}, .secondi = 30},
         R"({"file":[],"secondi":30})"},
        {"OfflinePinRequest",
         OfflinePinRequest{.space = "cloud", .name = "Foto", .path = "/mare.jpg", .pinned = false},
         R"({"space":"cloud","name":"Foto","path":"/mare.jpg","pinned":false})"},
        {"FileVersionsRequest",
         FileVersionsRequest{.space = "local", .name = "Disco", .path = "/perché.odt"},
         R"({"space":"local","name":"Disco","path":"/perché.odt"})"},
        {"ExportRequestPayload",
         ExportRequestPayload{.space = "cloud", .name = "Foto", .radici = {"/a", "/b"}},
         R"({"space":"cloud","name":"Foto","radici":["/a","/b"]})"},
        {"quit-file-aperti", std::vector<OpenFileInfo>{{.nome = "a.txt", .fermo_da_secondi = 0}},
         R"([{"nome":"a.txt","fermo_da_secondi":0,"nato_in_sessione":false}])"},
        {"quit-file-aperti with no file", std::vector<OpenFileInfo>{}, "[]"},
    };
    // An empty optional must come out as `null` with its key kept, an empty list as `[]`, and an
    // unset `nato_in_sessione` as `false`. The record's label is printed on a mismatch.
    for (const auto& c : cases) EXPECT_EQ(record_text(c.value), c.text) << c.record;
}

TEST(ShellRecordsTest, OpenFilesKeepTheMountReportsOrderAndFields) {
    // The paths are deliberately not in alphabetical order: "b.txt" comes before "a.txt", so
    // sorting inside `open_file_infos` would fail the comparison.
    const std::vector<fs::OpenForWriting> files = {
        {.since_last_write = 3, .path = "b.txt", .created_here = false},
        {.since_last_write = std::nullopt, .path = "a.txt", .created_here = true},
    };
    EXPECT_EQ(record_text(open_file_infos(files)),
              R"([{"nome":"b.txt","fermo_da_secondi":3,"nato_in_sessione":false},)"
              R"({"nome":"a.txt","fermo_da_secondi":null,"nato_in_sessione":true}])");
}

}  // namespace
}  // namespace velmora::app::shell_records_test
