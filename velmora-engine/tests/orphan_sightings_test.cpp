/*
 * Checks aged_orphans, which keeps a record file of when each candidate key was first seen and
 * answers only the keys seen for at least the grace period. The tests call it several times with a
 * made-up clock, so that the record is the only thing carried from one call to the next. They also
 * damage or block that file: losing the record may delay a key but must not age it early.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <velmora/engine/orphan_sightings.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::engine::orphan_sightings_test {
namespace {

using Keys = std::vector<std::string>;

constexpr std::uint64_t kStart = 1'000'000;
constexpr std::uint64_t kGrace = 100;

// The record in a folder not made yet, as for a disk that kept no local folder so far.
class OrphanSightingsTest : public ::testing::Test {
  protected:
    Keys look(const Keys& candidates, std::uint64_t now) const {
        return aged_orphans({.record = record, .now_secs = now, .grace_secs = kGrace}, candidates);
    }

    storage::testing::TempFolder folder;
    std::filesystem::path record = folder.path() / "disco" / "orphan_sightings";
};

TEST_F(OrphanSightingsTest, AKeyAgesOnceFoundUnnamedForTheWholeGrace) {
    struct Case {
        std::uint64_t later;
        Keys aged;
    };
    // The steps share one record, so their order matters: the first notes the key, 99 seconds
    // later it is still too young, at 100 it is aged, and at 150 it is answered again.
    for (const Case& step :
         {Case{0, {}}, Case{kGrace - 1, {}}, Case{kGrace, {"a"}}, Case{kGrace + 50, {"a"}}}) {
        EXPECT_EQ(look({"a"}, kStart + step.later), step.aged) << step.later;
    }
    EXPECT_TRUE(std::filesystem::exists(record));
}

TEST_F(OrphanSightingsTest, EachKeyKeepsItsOwnFirstSightingInTheCandidatesOrder) {
    EXPECT_EQ(look({"b"}, kStart), Keys{});
    EXPECT_EQ(look({"a", "b"}, kStart + 60), Keys{});
    // b was noted at 0, a at 60 and c only now, at 100, so b alone has waited 100 seconds. At 160
    // a has too, while c has waited 60.
    EXPECT_EQ(look({"a", "b", "c"}, kStart + kGrace), Keys{"b"});
    EXPECT_EQ(look({"a", "b", "c"}, kStart + 60 + kGrace), (Keys{"a", "b"}));
}

TEST_F(OrphanSightingsTest, AKeyNamedMeanwhileStartsAnewWhenFoundUnnamedAgain) {
    EXPECT_EQ(look({"a"}, kStart), Keys{});
    // A call without the key drops its sighting. It is noted anew at 100 and so is aged at 200,
    // not at 100.
    EXPECT_EQ(look({}, kStart + 10), Keys{});
    EXPECT_EQ(look({"a"}, kStart + kGrace), Keys{});
    EXPECT_EQ(look({"a"}, kStart + 2 * kGrace), Keys{"a"});
}

TEST_F(OrphanSightingsTest, AClockSetBackAgesNothingSooner) {
    EXPECT_EQ(look({"a"}, kStart), Keys{});
    EXPECT_EQ(look({"a"}, kStart - 1), Keys{});
    // Had the earlier time replaced the first sighting, the key would already have waited 100
    // seconds here.
    EXPECT_EQ(look({"a"}, kStart + kGrace - 1), Keys{});
    EXPECT_EQ(look({"a"}, kStart + kGrace), Keys{"a"});
}

TEST_F(OrphanSightingsTest, AnUnreadableRecordCountsAsEmpty) {
    EXPECT_EQ(look({"a"}, kStart), Keys{});
    std::ofstream(record, std::ios::trunc) << "rotto";
    EXPECT_EQ(look({"a"}, kStart + kGrace), Keys{}) << "noted again now";
    EXPECT_EQ(look({"a"}, kStart + 2 * kGrace), Keys{"a"});
}

TEST_F(OrphanSightingsTest, AnUnwritableRecordAgesNothing) {
    std::filesystem::create_directories(record);  // a folder where the file would go
    EXPECT_EQ(look({"a"}, kStart), Keys{});
    // Nothing could be kept from the first call, so the key counts as new again.
    EXPECT_EQ(look({"a"}, kStart + kGrace), Keys{});
}

TEST_F(OrphanSightingsTest, WithoutAGraceEveryCandidateIsAnOrphanAtOnce) {
    EXPECT_EQ(aged_orphans({.record = record, .now_secs = kStart, .grace_secs = 0}, {"a", "b"}),
              (Keys{"a", "b"}));
}

}  // namespace
}  // namespace velmora::engine::orphan_sightings_test
