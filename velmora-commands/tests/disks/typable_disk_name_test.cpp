/*
 * Offers names with characters that cannot be typed or that disturb the display to the commands
 * that create or rename a disk. Each of the four commands must refuse each name with the same
 * text. The catalog is compared with the sample at the end, so a refusal that had still written
 * something would show.
 */
#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/create_cloud_disk.hpp>
#include <velmora/commands/disks/create_disk.hpp>
#include <velmora/commands/disks/rename_disk.hpp>

#include "disk_catalog_fixture.hpp"

namespace velmora::commands::typable_disk_name_test {
namespace {

using storage::testing::run_task;

const std::string kRefused = app::i18n_error(
    "err.disco.nome_caratteri", {},
    "Il nome del disco non può contenere a capo, caratteri di controllo o segni che invertono "
    "la direzione del testo.");

class TypableDiskNameTest : public testing::DiskCatalogTest {};

TEST_F(TypableDiskNameTest, ANameWithAControlOrADirectionMarkIsNeitherCreatedNorGiven) {
    // The list covers C0 and C1 controls, DEL, the Unicode line and paragraph separators, and the
    // direction marks, embeddings, overrides and isolates.
    const std::string names[] = {
        "Foto\nRiga",   "Bell\u0007",    "\x1b[31mRosso\x1b[0m", "c1\u0085x",
        "fine\x7f",     "txt\u202eexe",  "\u202aincassato",      "isolato\u2066",
        "chiuso\u2069", "riga\u2028due", "para\u2029grafo",      "\u200esinistra",
        "destra\u200f", "arabo\u061c",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_task(create_disk(*state, name)), std::unexpected(kRefused));
        // The new name is the only unfit part of the request, as it is what the refusal is about;
        // "A" keeps its name.
        EXPECT_EQ(run_task(rename_disk(*state, {.name = "A", .space = "local", .new_name = name})),
                  std::unexpected(kRefused));
        EXPECT_EQ(run_task(create_velmora_disk(*state, name, false)), std::unexpected(kRefused));
        EXPECT_EQ(run_task(create_byo_disk(*state, name, {}, 1, 0, false)),
                  std::unexpected(kRefused));
    }
    EXPECT_EQ(catalog(), testing::sample_catalog());
}

}  // namespace
}  // namespace velmora::commands::typable_disk_name_test
