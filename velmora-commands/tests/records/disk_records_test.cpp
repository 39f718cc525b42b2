/*
 * Pins the JSON text of the disk records, from small status records up to the full disk list
 * entry. The first tests pass labelled values with their exact texts to `expect_texts`, once with
 * fields filled in and once with values absent. `mounted_disk` then supplies a complete entry that
 * two tests share: one compares its whole text, the other looks at the order and size of a list
 * built from copies of it.
 */
#include <gtest/gtest.h>

#include <velmora/commands/records/disk_records.hpp>
#include <velmora/commands/records/json_text.hpp>

#include "golden_records.hpp"

namespace velmora::commands::disk_records_test {
namespace {

using testing::expect_texts;

// Values differ from field to field wherever a mix-up would matter, so two swapped keys show up:
// in `UploadStatus`, `files` is 3 and `dirs` is 1, `logical_bytes` 30 and `physical_bytes` 45.
// Designated initializers must follow the order of declaration, so moving a field in a struct
// stops this file from compiling, while moving a key in the JSON fails the comparison. `1 << 30`
// is 1073741824, written out in full as a plain number. Nested records, such as the two open
// files, become objects inside an array, each with its own null where the seconds are absent.
TEST(DiskRecordsTest, EachRecordWritesItsKeysInTheirOrder) {
    expect_texts({
        {"DiskMoveInfo",
         DiskMoveInfo{.tipo = "byo", .provider = "S3", .da_copiare = 4096, .iniziato = 1700000000},
         R"({"tipo":"byo","provider":"S3","da_copiare":4096,"iniziato":1700000000})"},
        {"SizePoint",
         SizePoint{.at = 10, .bytes = 2048, .seq = 3, .kind = "manual", .title = "Prima"},
         R"({"at":10,"bytes":2048,"seq":3,"kind":"manual","title":"Prima"})"},
        {"CacheStats", CacheStats{.entries = 5, .bytes = 500, .pinned_bytes = 100, .cap = 1000},
         R"({"entries":5,"bytes":500,"pinned_bytes":100,"cap":1000})"},
        {"UploadStatus",
         UploadStatus{.pending = 7,
                      .closing = true,
                      .kbps = 320,
                      .errore = std::nullopt,
                      .non_salvati = 0,
                      .files = 3,
                      .dirs = 1,
                      .logical_bytes = 30,
                      .physical_bytes = 45},
         R"({"pending":7,"closing":true,"kbps":320,"errore":null,"non_salvati":0,"files":3,)"
         R"("dirs":1,"logical_bytes":30,"physical_bytes":45})"},
        {"PendingInfo", PendingInfo{.has_pending = true, .files = 2, .chunks = 9},
         R"({"has_pending":true,"files":2,"chunks":9})"},
        {"DiskSizeInfo",
         DiskSizeInfo{.dimensione = 1 << 30, .occupato = 512, .libero_supporto = 4096},
         R"({"dimensione":1073741824,"occupato":512,"libero_supporto":4096})"},
        {"DiskCheckReport",
         DiskCheckReport{.recuperati = 1,
                         .file_incompleti = {"/a.txt", "/b.txt"},
                         .orfani_residui = {"c0ffee"},
                         .chunk_liberati = 4,
                         .spazio_liberato = 8192},
         R"({"recuperati":1,"file_incompleti":["/a.txt","/b.txt"],"orfani_residui":["c0ffee"],)"
         R"("chunk_liberati":4,"spazio_liberato":8192})"},
        {"UnblockReport", UnblockReport{.file_rimossi = {"/x.lock"}, .blocchi = 2},
         R"({"file_rimossi":["/x.lock"],"blocchi":2})"},
        {"TrashedDiskInfo",
         TrashedDiskInfo{.name = "Foto",
                         .id = "000102030405060708090a0b0c0d0e0f",
                         .deleted_at = 1700000000,
                         .is_byo = true,
                         .retention_secs = 2592000},
         R"({"name":"Foto","id":"000102030405060708090a0b0c0d0e0f","deleted_at":1700000000,)"
         R"("is_byo":true,"retention_secs":2592000})"},
        {"OpenFilesState",
         OpenFilesState{
             .aperti = {{.nome = "nota.txt", .fermo_da_secondi = 12, .nato_in_sessione = false},
                        {.nome = "bozza.odt",
                         .fermo_da_secondi = std::nullopt,
                         .nato_in_sessione = true}},
             .scrivendo = true},
         R"({"aperti":[{"nome":"nota.txt","fermo_da_secondi":12,"nato_in_sessione":false},)"
         R"({"nome":"bozza.odt","fermo_da_secondi":null,"nato_in_sessione":true}],)"
         R"("scrivendo":true})"},
    });
}

// Three kinds of absence are kept apart. An optional field without a value keeps its key and
// writes null, an empty list writes [], and a number left out of the initializer writes its
// default, as `da_copiare` does with 0. A whole optional record follows the same rule: empty, it
// is the bare text null; filled, it is the record's object with no wrapper, so `CacheStats{.cap =
// 1}` gives three zeros and "cap":1.
TEST(DiskRecordsTest, AbsentValuesAreNullAndEmptyListsAreArrays) {
    expect_texts({
        {"DiskMoveInfo without provider", DiskMoveInfo{.tipo = "local", .provider = std::nullopt},
         R"({"tipo":"local","provider":null,"da_copiare":0,"iniziato":0})"},
        {"DiskSizeInfo without sizes",
         DiskSizeInfo{.dimensione = std::nullopt, .occupato = 3, .libero_supporto = std::nullopt},
         R"({"dimensione":null,"occupato":3,"libero_supporto":null})"},
        {"DiskCheckReport with nothing found", DiskCheckReport{},
         R"({"recuperati":0,"file_incompleti":[],"orfani_residui":[],"chunk_liberati":0,)"
         R"("spazio_liberato":0})"},
        {"OpenFilesState with no file", OpenFilesState{}, R"({"aperti":[],"scrivendo":false})"},
        {"cache_stats of a disk without cache", std::optional<CacheStats>{}, "null"},
        {"upload_status of a disk without upload", std::optional<UploadStatus>{}, "null"},
        {"cache_stats of a disk with cache", std::optional<CacheStats>{CacheStats{.cap = 1}},
         R"({"entries":0,"bytes":0,"pinned_bytes":0,"cap":1})"},
        {"trashed_disks of an empty trash", std::vector<TrashedDiskInfo>{}, "[]"},
    });
}

// Every optional field here has a value, so the expected text holds no null, and each nested
// record appears. `dimensione` is 10737418240, beyond 32 bits, so a narrower type along the way
// would change the number. The two points of `size_history` differ in every field, and the first
// has an empty title, which must be written as "" and not as null. The entry is returned by value,
// so a test may alter its copy freely.
DiskListEntry mounted_disk() {
    return {
        .id = "00112233445566778899aabbccddeeff",
        .name = "Lavoro",
        .description = "Documenti dell'ufficio",
        .files = 120,
        .dirs = 8,
        .logical_bytes = 1000000,
        .physical_bytes = 1500000,
        .dimensione = 10737418240,
        .mounted_on = "E:",
        .closing = false,
        .needs_reauth = true,
        .formato_da_convertire = false,
        .is_byo = true,
        .byo_provider = "Dropbox + S3",
        .space = "cloud",
        .size_history = {{.at = 1, .bytes = 10, .seq = 0, .kind = "auto", .title = ""},
                         {.at = 2, .bytes = 20, .seq = 4, .kind = "manual", .title = "v2"}},
        .damaged = false,
        .reclaiming = false,
        .reclaiming_done = 0,
        .reclaiming_total = 0,
        .spostamento =
            DiskMoveInfo{
                .tipo = "byo", .provider = "Dropbox", .da_copiare = 700, .iniziato = 1700000001},
        .operazione = "spostamento",
        .operazione_fatti = 3,
        .operazione_totale = 9,
        .errore_upload = "la cartella non accetta scritture"};
}

// The two entries are opposites. The mounted one fills all seven optional fields; the reclaimed
// one leaves them empty, and each must still write its key with null, so that both texts carry the
// same 25 keys in the same order. The move is nested as an object with its own four keys, and an
// empty history is []. Adding a field to the entry means extending both expected texts and the
// count in the next test.
TEST(DiskRecordsTest, TheDiskListEntryHasItsTwentyFiveKeysInOrder) {
    expect_texts({
        {"a mounted disk with a move", mounted_disk(),
         R"({"id":"00112233445566778899aabbccddeeff","name":"Lavoro",)"
         R"("description":"Documenti dell'ufficio","files":120,"dirs":8,)"
         R"("logical_bytes":1000000,"physical_bytes":1500000,"dimensione":10737418240,)"
         R"("mounted_on":"E:","closing":false,"needs_reauth":true,)"
         R"("formato_da_convertire":false,"is_byo":true,"byo_provider":"Dropbox + S3",)"
         R"("space":"cloud","size_history":[{"at":1,"bytes":10,"seq":0,"kind":"auto",)"
         R"("title":""},{"at":2,"bytes":20,"seq":4,"kind":"manual","title":"v2"}],)"
         R"("damaged":false,"reclaiming":false,"reclaiming_done":0,"reclaiming_total":0,)"
         R"("spostamento":{"tipo":"byo","provider":"Dropbox","da_copiare":700,)"
         R"("iniziato":1700000001},"operazione":"spostamento","operazione_fatti":3,)"
         R"("operazione_totale":9,"errore_upload":"la cartella non accetta scritture"})"},
        {"a disk being reclaimed",
         DiskListEntry{.id = "ffffffffffffffffffffffffffffffff",
                       .name = "Vecchio",
                       .description = std::nullopt,
                       .files = 0,
                       .dirs = 0,
                       .logical_bytes = 0,
                       .physical_bytes = 0,
                       .dimensione = std::nullopt,
                       .mounted_on = std::nullopt,
                       .closing = false,
                       .needs_reauth = false,
                       .formato_da_convertire = false,
                       .is_byo = false,
                       .byo_provider = std::nullopt,
                       .space = "local",
                       .size_history = {},
                       .damaged = false,
                       .reclaiming = true,
                       .reclaiming_done = 5,
                       .reclaiming_total = 50,
                       .spostamento = std::nullopt,
                       .operazione = std::nullopt,
                       .operazione_fatti = 0,
                       .operazione_totale = 0,
                       .errore_upload = std::nullopt},
         R"({"id":"ffffffffffffffffffffffffffffffff","name":"Vecchio","description":null,)"
         R"("files":0,"dirs":0,"logical_bytes":0,"physical_bytes":0,"dimensione":null,)"
         R"("mounted_on":null,"closing":false,"needs_reauth":false,)"
         R"("formato_da_convertire":false,"is_byo":false,"byo_provider":null,)"
         R"("space":"local","size_history":[],"damaged":false,"reclaiming":true,)"
         R"("reclaiming_done":5,"reclaiming_total":50,"spostamento":null,"operazione":null,)"
         R"("operazione_fatti":0,"operazione_totale":0,"errore_upload":null})"},
    });
}

TEST(DiskRecordsTest, TheDiskListIsAnArrayOfEntriesInTheirOrder) {
    std::vector<DiskListEntry> entries = {mounted_disk(), mounted_disk()};
    // The names are set in reverse alphabetical order, so a conversion that sorted the entries
    // would put "A" first and fail.
    entries[0].name = "B";
    entries[1].name = "A";
    // `ordered_json` keeps keys in the order they were inserted, whereas the library's default
    // `json` type sorts them by name; the order pinned by the other tests depends on this type.
    const auto listed = nlohmann::ordered_json(entries);
    ASSERT_TRUE(listed.is_array());
    // A wrong size stops the test here, before the elements are indexed: reading past the end of a
    // constant JSON array is undefined behaviour.
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].at("name"), "B");
    EXPECT_EQ(listed[1].at("name"), "A");
    // For an object, `size()` counts its keys, so this fails when a field is added or dropped,
    // even if the names above still match.
    EXPECT_EQ(listed[1].size(), 25U);
}

}  // namespace
}  // namespace velmora::commands::disk_records_test
