/*
 * Pins the JSON text of the account records, key by key and in order. Each case gives a label, a
 * filled record and the exact text expected, and `expect_texts` goes through the list; the
 * security record is compared directly through `record_text`. Because whole texts are compared, a
 * renamed, moved or missing key fails just as a wrong value does.
 */
#include <gtest/gtest.h>

#include <velmora/commands/records/account_records.hpp>
#include <velmora/commands/records/json_text.hpp>

#include "golden_records.hpp"

namespace velmora::commands::account_records_test {
namespace {

using testing::expect_texts;

// Optional fields stay in the text as null instead of being left out: a `CloudStatus{}` still
// writes "email":null. Long expected texts are split into adjacent raw strings, which the language
// joins with nothing between them.
TEST(AccountRecordsTest, EachRecordWritesItsKeysInTheirOrder) {
    expect_texts({
        {"SessionState", SessionState{.scaduta = false, .scade_epoch = 1700003600},
         R"({"scaduta":false,"scade_epoch":1700003600})"},
        {"SessionState without expiry", SessionState{.scaduta = true, .scade_epoch = std::nullopt},
         R"({"scaduta":true,"scade_epoch":null})"},
        {"Capabilities", Capabilities{.cloud_velmora = true, .beta = false, .diagnostica = true},
         R"({"cloud_velmora":true,"beta":false,"diagnostica":true})"},
        {"AppInfo", AppInfo{.versione = "2.4.1", .commit = "abc123", .beta = true},
         R"({"versione":"2.4.1","commit":"abc123","beta":true})"},
        {"VerboseLogState", VerboseLogState{.attivo = true, .byte = 2048},
         R"({"attivo":true,"byte":2048})"},
        {"CloudStatus", CloudStatus{.connected = true, .email = "a@b.it", .online = false},
         R"({"connected":true,"email":"a@b.it","online":false})"},
        {"CloudStatus signed out", CloudStatus{},
         R"({"connected":false,"email":null,"online":false})"},
        {"UpdateNotice",
         UpdateNotice{.stato = "disponibile",
                      .versione = "2.5.0",
                      .url = "https://example.invalid/changelog",
                      .nota = "Correzioni"},
         R"({"stato":"disponibile","versione":"2.5.0",)"
         R"("url":"https://example.invalid/changelog","nota":"Correzioni"})"},
        {"SnapshotSettings", SnapshotSettings{.global = 3600, .builtin = 86400},
         R"({"global":3600,"builtin":86400})"},
        {"SnapshotSettings with no own setting",
         SnapshotSettings{.global = std::nullopt, .builtin = 86400},
         R"({"global":null,"builtin":86400})"},
    });
}

// Passkeys and devices are written as positional arrays without keys, so the order of their
// elements is the contract. A device is id, name, creation and expiry: "d1" gives
// ["d1","Ufficio",10,20], and "d2", which has no expiry, keeps its fourth place with null.
TEST(AccountRecordsTest, PasskeysAndDevicesAreArraysWithANullForNoExpiry) {
    const SecurityState security{
        .disponibile = true,
        .passkey = {{.id = "pk1", .name = "Portatile", .created_at = 1700000000}},
        .politica = 255,
        .dispositivi = {
            {.id = "d1", .name = "Ufficio", .created_at = 10, .expires_at = 20},
            {.id = "d2", .name = "Casa", .created_at = 30, .expires_at = std::nullopt}}};
    EXPECT_EQ(record_text(security),
              R"({"disponibile":true,"passkey":[["pk1","Portatile",1700000000]],"politica":255,)"
              R"("dispositivi":[["d1","Ufficio",10,20],["d2","Casa",30,null]]})");
    // A default record has empty lists, which must come out as [] and not null.
    EXPECT_EQ(record_text(SecurityState{}),
              R"({"disponibile":false,"passkey":[],"politica":0,"dispositivi":[]})");
}

}  // namespace
}  // namespace velmora::commands::account_records_test
