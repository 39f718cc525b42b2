/*
 * Compares records about views, versions, trash and reclaimed space with the exact JSON text they
 * must become. A record is converted to nlohmann's ordered_json, which keeps keys in the order
 * they were inserted, and record_text turns it into a string that is matched character by
 * character. Renaming, moving or dropping a key therefore fails a test, and so does leaving out a
 * key whose value is null. Snapshots nest a change summary and are tested apart from the table of
 * plain records.
 */
#include <gtest/gtest.h>

#include <velmora/commands/records/history_records.hpp>
#include <velmora/commands/records/json_text.hpp>

#include "golden_records.hpp"

namespace velmora::commands::history_records_test {
namespace {

using testing::expect_texts;

// The text of a default-built VersionSummary. Groups without changes are still written, with an
// empty list and a zero count, and the renamed group calls its list "pairs" where the others say
// "names".
const char* const kEmptySummary =
    R"({"added":{"names":[],"more":0},"modified":{"names":[],"more":0},)"
    R"("deleted":{"names":[],"more":0},"renamed":{"pairs":[],"more":0}})";

// An absent optional inside a record is written as null under its key, while an absent record is
// the bare null. In the reclaim case only chunks_removed is set, so the other three counts of the
// nested report come out as 0.
TEST(HistoryRecordsTest, EachRecordWritesItsKeysInTheirOrder) {
    expect_texts({
        {"SnapshotViewInfo", SnapshotViewInfo{.drive = "S:", .seq = 4},
         R"({"drive":"S:","seq":4})"},
        {"VersionViewInfo", VersionViewInfo{.drive = "V:", .at = 1700000000},
         R"({"drive":"V:","at":1700000000})"},
        {"StateVersionInfo", StateVersionInfo{.at = 1700000000}, R"({"at":1700000000})"},
        {"FileVersionInfo", FileVersionInfo{.node = "n17", .at = 12, .size = 345},
         R"({"node":"n17","at":12,"size":345})"},
        {"TextPreview", app::TextPreview{.text = "ciao", .reason = std::nullopt},
         R"({"text":"ciao","reason":null})"},
        {"TextPreview of a binary file", app::TextPreview{.text = std::nullopt, .reason = "binary"},
         R"({"text":null,"reason":"binary"})"},
        {"TrashItemInfo",
         TrashItemInfo{.id = "t1",
                       .original_path = "/Documenti/a.txt",
                       .kind = "file",
                       .deleted_at = 99,
                       .size = 10},
         R"({"id":"t1","original_path":"/Documenti/a.txt","kind":"file","deleted_at":99,)"
         R"("size":10})"},
        {"GcReport",
         GcReport{
             .chunks_removed = 1, .fragments_removed = 6, .bytes_freed = 3072, .nodes_removed = 2},
         R"({"chunks_removed":1,"fragments_removed":6,"bytes_freed":3072,"nodes_removed":2})"},
        {"ReclaimReport",
         ReclaimReport{.items = {{.id = "x", .original_path = "/b", .reason = "orfano", .size = 7}},
                       .bytes = 7,
                       .freed = GcReport{.chunks_removed = 1}},
         R"({"items":[{"id":"x","original_path":"/b","reason":"orfano","size":7}],"bytes":7,)"
         R"("freed":{"chunks_removed":1,"fragments_removed":0,"bytes_freed":0,)"
         R"("nodes_removed":0}})"},
        {"ReclaimReport with nothing freed", ReclaimReport{},
         R"({"items":[],"bytes":0,"freed":null})"},
        {"snapshot_view_status with no view open", std::optional<SnapshotViewInfo>{}, "null"},
        {"cloud_disk_version_summary of no version", std::optional<state::VersionSummary>{},
         "null"},
        {"cloud_disk_version_summary",
         std::optional<state::VersionSummary>{state::VersionSummary{}}, kEmptySummary},
    });
}

// The automatic member is sent under the shorter key "auto". A rename is a three-element array
// such as ["/a","/b",false], so its parts are told apart by position alone and their order is part
// of the format. The modified group is left empty here to show that it keeps its place between the
// filled ones.
TEST(HistoryRecordsTest, ASnapshotHoldsItsSummaryAsAnObjectWithRenamesAsArrays) {
    const SnapshotInfo snapshot{
        .seq = 3,
        .label = "Prima della pulizia",
        .created_at = 1700000000,
        .automatic = true,
        .summary = {.added = {.names = {"/nuovo.txt"}, .more = 0},
                    .modified = {},
                    .deleted = {.names = {"/vecchio.txt"}, .more = 4},
                    .renamed = {.pairs = {{"/a", "/b", false}, {"/c", "/d", true}}, .more = 1}}};
    EXPECT_EQ(record_text(snapshot),
              R"({"seq":3,"label":"Prima della pulizia","created_at":1700000000,"auto":true,)"
              R"("summary":{"added":{"names":["/nuovo.txt"],"more":0},)"
              R"("modified":{"names":[],"more":0},"deleted":{"names":["/vecchio.txt"],"more":4},)"
              R"("renamed":{"pairs":[["/a","/b",false],["/c","/d",true]],"more":1}}})");
    // The summary inside the record is the summary's own form, as velmora-state writes it alone.
    EXPECT_EQ(record_text(nlohmann::ordered_json(snapshot).at("summary")),
              state::version_summary_json(snapshot.summary));
}

// Wraps the snapshot in a vector, so the expected text also gains the array brackets. The first
// literal is made a std::string because two plain character pointers cannot be joined with +.
TEST(HistoryRecordsTest, ASnapshotWithoutChangesStillWritesEveryGroup) {
    EXPECT_EQ(record_text(std::vector<SnapshotInfo>{
                  {.seq = 1, .label = "", .created_at = 0, .automatic = false, .summary = {}}}),
              std::string(R"([{"seq":1,"label":"","created_at":0,"auto":false,"summary":)") +
                  kEmptySummary + "}]");
}

}  // namespace
}  // namespace velmora::commands::history_records_test
