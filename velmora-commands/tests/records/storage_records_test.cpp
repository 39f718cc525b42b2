/*
 * Holds the records about storages, copies, packages and folder exports to the exact JSON text
 * they are sent as. Each table row pairs a value, converted to ordered_json, with its text, and
 * expect_texts prints the row's name when the two differ. The comparison is on strings and not on
 * parsed JSON, so key order and spacing count as well as values. The keys are partly Italian and
 * are part of the format: translating one changes what the receiver must look up.
 */
#include <gtest/gtest.h>

#include <velmora/commands/records/json_text.hpp>
#include <velmora/commands/records/storage_records.hpp>

#include "golden_records.hpp"

namespace velmora::commands::storage_records_test {
namespace {

using testing::expect_texts;

// A new field has to be added here at the position where it is written, since a text with the
// right keys in another order does not match. The designated initializers follow the order in
// which the members are declared, as C++ requires, so moving a member in its struct can also stop
// this table from compiling.
TEST(StorageRecordsTest, EachRecordWritesItsKeysInTheirOrder) {
    // Three kinds of nothing stay distinct: an unknown provider or free space is null under its
    // key, an empty list is [], and a command with no result gives the bare null. The folder
    // export sets failed_paths to "b.txt", yet its text ends at "interrotti": that member stays
    // inside the program and must not reach the JSON. The raw literal for the destination shows
    // two backslashes because JSON escapes the single one in the path.
    expect_texts({
        {"StorageChoice",
         StorageChoice{.id = "b-17", .tipo = "byo", .provider = "WebDAV", .space = "cloud"},
         R"({"id":"b-17","tipo":"byo","provider":"WebDAV","space":"cloud"})"},
        {"StorageChoice of the local storage",
         StorageChoice{.id = "local", .tipo = "local", .provider = std::nullopt, .space = "local"},
         R"({"id":"local","tipo":"local","provider":null,"space":"local"})"},
        {"StorageFreeSpace", StorageFreeSpace{.id = "b-17", .libero = 1024},
         R"({"id":"b-17","libero":1024})"},
        {"StorageFreeSpace unknown", StorageFreeSpace{.id = "pending:s3", .libero = std::nullopt},
         R"({"id":"pending:s3","libero":null})"},
        {"DestinationSpace", DestinationSpace{.dove = "D:\\Copie", .libero = 5},
         R"({"dove":"D:\\Copie","libero":5})"},
        {"AccountLabel", AccountLabel{.account_label = "mario@example.org"},
         R"({"account_label":"mario@example.org"})"},
        {"CopyResult",
         CopyResult{.copiati = 10,
                    .byte = 4096,
                    .gia_a_destinazione = 2,
                    .non_letti = 1,
                    .interrotto = false,
                    .mancanti = 0,
                    .pronto = true,
                    .sorgente_tipo = "cloud",
                    .sorgente_provider = std::nullopt},
         R"({"copiati":10,"byte":4096,"gia_a_destinazione":2,"non_letti":1,"interrotto":false,)"
         R"("mancanti":0,"pronto":true,"sorgente_tipo":"cloud","sorgente_provider":null})"},
        {"PackageExportResult",
         PackageExportResult{.chunk = 3,
                             .byte = 300,
                             .mancanti = {},
                             .percorso = "/home/mario/Lavoro.vpk",
                             .da_cache = 1},
         R"({"chunk":3,"byte":300,"mancanti":[],"percorso":"/home/mario/Lavoro.vpk",)"
         R"("da_cache":1})"},
        {"PackageImportResult", PackageImportResult{.nome = "Lavoro 2", .chunk = 3, .byte = 300},
         R"({"nome":"Lavoro 2","chunk":3,"byte":300})"},
        {"PackagePeek",
         PackagePeek{.nome = "Lavoro",
                     .descrizione = std::nullopt,
                     .chunk = 3,
                     .byte = 300,
                     .dimensione = 1000,
                     .esportato_il = 1700000000},
         R"({"nome":"Lavoro","descrizione":null,"chunk":3,"byte":300,"dimensione":1000,)"
         R"("esportato_il":1700000000})"},
        {"FolderExportResult",
         FolderExportResult{.esportati = 2,
                            .byte = 40,
                            .incompleti = {"rotto.txt"},
                            .gia_presenti = {},
                            .falliti = {"b.txt: lettura fallita"},
                            .interrotti = 1,
                            .failed_paths = {"b.txt"}},
         R"({"esportati":2,"byte":40,"incompleti":["rotto.txt"],"gia_presenti":[],)"
         R"("falliti":["b.txt: lettura fallita"],"interrotti":1})"},
        {"esporta_in_cartella with no result", std::optional<FolderExportResult>{}, "null"},
        {"importa_disco_cifrato with no result", std::optional<PackageImportResult>{}, "null"},
        {"supporti_import",
         std::vector<StorageChoice>{
             {.id = "local", .tipo = "local", .provider = std::nullopt, .space = "local"}},
         R"([{"id":"local","tipo":"local","provider":null,"space":"local"}])"},
    });
}

}  // namespace
}  // namespace velmora::commands::storage_records_test
