/*
 * Tests renaming a disk of the local space and changing its description, against the sample
 * catalog of live, trashed and purging entries. Each case calls the function through `rename` and
 * compares the stored catalog, so a refusal must leave it untouched and a success must alter one
 * entry. The last test follows the marks that are kept by disk name outside the catalog and have
 * to move along with the rename.
 */
#include <gtest/gtest.h>

#include <velmora/app/operations.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/create_disk.hpp>
#include <velmora/commands/disks/list_disks.hpp>
#include <velmora/commands/disks/rename_disk.hpp>

#include "disk_catalog_fixture.hpp"

namespace velmora::commands::rename_disk_test {
namespace {

using storage::testing::run_task;
using Answer = std::expected<void, std::string>;

const std::string kTooLong = "descrizione troppo lunga (max 200 caratteri)";

class RenameDiskTest : public testing::DiskCatalogTest {
  protected:
    // Also checks after each call, refused or not, that no operation is left in the list of
    // running ones.
    Answer rename(std::string name, std::string new_name,
                  std::optional<std::string> description = std::nullopt) {
        const Answer answer =
            run_task(rename_disk(*state, {.name = std::move(name),
                                          .space = "local",
                                          .new_name = std::move(new_name),
                                          .description = std::move(description)}));
        EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
        return answer;
    }
    // The names and descriptions of the catalog, in order.
    std::vector<std::pair<std::string, std::optional<std::string>>> names() const {
        std::vector<std::pair<std::string, std::optional<std::string>>> listed;
        for (const state::DiskEntry& entry : catalog())
            listed.emplace_back(entry.name, entry.description);
        return listed;
    }
};

// Two entries are called "C"; the live one at index 4 is renamed. Trimming covers the ideographic
// space U+3000 as well as the plain one.
TEST_F(RenameDiskTest, TheLiveDiskOfTheNameTakesTheTrimmedNewName) {
    EXPECT_EQ(rename("C", " E \u3000", "  una nota "), Answer{});
    auto expected = testing::sample_catalog();
    expected[4].name = "E";
    expected[4].description = "una nota";
    EXPECT_EQ(catalog(), expected) << "the C being purged ahead of it is untouched";

    EXPECT_EQ(rename("A", "a"), Answer{}) << "case tells names apart";
    expected[0].name = "a";
    EXPECT_EQ(catalog(), expected);
}

// A new name must be free among all entries, trashed and purging ones included, while the disk to
// rename must be live. The new name is trimmed before it is compared, so " D " clashes with "D".
// The last case shows the empty-name check coming before the lookup: "Z" does not exist either.
TEST_F(RenameDiskTest, ANameHeldByAnyEntryOrNoneToRenameIsRefusedWithTheCatalogUnchanged) {
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"A", "B"}, "disco già esistente"},    // in the trash
        {{"A", "R"}, "disco già esistente"},    // being purged
        {{"A", " D "}, "disco già esistente"},  // live
        {{"Z", "Y"}, "disco non trovato"},
        {{"B", "B2"}, "disco non trovato"},  // only a live disk is renamed
        {{"R", "R2"}, "disco non trovato"},
        {{" A", "A2"}, "disco non trovato"},  // the current name is taken as given
        {{"A", " \t"}, "il nome del disco non può essere vuoto"},
        {{"Z", ""}, "il nome del disco non può essere vuoto"},
    };
    for (const auto& [names, error] : cases) {
        EXPECT_EQ(rename(names.first, names.second), std::unexpected(error))
            << names.first << " -> " << names.second;
    }
    EXPECT_EQ(catalog(), testing::sample_catalog());
}

// Keeping the name is not a clash with the disk itself. A description that is left out or blank is
// stored as none, so it clears an earlier one.
TEST_F(RenameDiskTest, TheDescriptionAloneChangesUnderTheSameName) {
    std::string longest;
    // "è" takes two bytes in UTF-8, so this text is 200 characters but 400 bytes: the limit counts
    // characters.
    for (int i = 0; i < 200; ++i) longest += "è";
    EXPECT_EQ(rename("A", "A", longest), Answer{});
    EXPECT_EQ(names()[0], (std::pair<std::string, std::optional<std::string>>{"A", longest}));

    EXPECT_EQ(rename("A", "A", longest + "è"), std::unexpected(kTooLong));
    EXPECT_EQ(rename("Z", "Z", longest + "è"), std::unexpected(kTooLong))
        << "checked before the catalog is read";
    EXPECT_EQ(rename("A", "A", " " + longest + " "), Answer{}) << "blanks do not count";
    EXPECT_EQ(names()[0].second, longest);

    EXPECT_EQ(rename("D", "D"), Answer{});
    EXPECT_EQ(names()[5].second, std::nullopt);
    EXPECT_EQ(rename("D", "D", "Foto"), Answer{});
    EXPECT_EQ(rename("D", "D", "  "), Answer{});
    EXPECT_EQ(names()[5].second, std::nullopt);
}

TEST_F(RenameDiskTest, TheDisksMarksFollowItToTheNewName) {
    // Both sets get the same keys and must end up the same, since each is keyed by space and name.
    for (auto* marks : {state->needs_reauth.get(), state->legacy_format_disks.get()}) {
        marks->with([](auto& keys) {
            keys.insert(app::disk_key("local", "A"));
            keys.insert(app::disk_key("local", "D"));
            keys.insert(app::disk_key("local", "X"));  // left by a disk that is gone
        });
    }
    ASSERT_EQ(rename("A", "A2"), Answer{});
    ASSERT_EQ(rename("D", "D3"), Answer{});
    // "C" has no mark, so the stale one under "X" must go, or the renamed disk would inherit it.
    ASSERT_EQ(rename("C", "X"), Answer{});
    // A new disk takes the name the marked one gave up, and must start without its mark.
    ASSERT_EQ(run_task(create_disk(*state, "A")), Answer{});
    for (auto* marks : {state->needs_reauth.get(), state->legacy_format_disks.get()}) {
        EXPECT_EQ(marks->with([](const auto& keys) { return keys; }),
                  (std::set<app::DiskKey>{{"local", "A2"}, {"local", "D3"}}));
    }

    const auto listed = run_task(list_disks(*state));
    ASSERT_TRUE(listed) << listed.error();
    std::map<std::string, bool> reauth;
    for (const DiskListEntry& card : *listed) reauth[card.name] = card.needs_reauth;
    EXPECT_EQ(reauth["A2"], true);
    EXPECT_EQ(reauth["A"], false);
}

}  // namespace
}  // namespace velmora::commands::rename_disk_test
