/*
 * Checks how lines emitted by the storage library reach the diagnostic log: stamped, tagged with
 * [storage], and kept to one line each. Both tests install the sink on the same process-wide file
 * and read results from the file and the in-memory tail, with digits masked so that the current
 * time can be compared.
 */
#include <gtest/gtest.h>

#include <velmora/state/diag_log.hpp>
#include <velmora/state/storage_diag_log.hpp>
#include <velmora/storage/storage_diag_sink.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "file_text.hpp"

namespace velmora::state::storage_diag_log_test {
namespace {

namespace fs = std::filesystem;

using testing::digits_as_nines;
using testing::file_text;

// The storage slot is set once per process, so its log outlives every single test.
const fs::path& process_folder() {
    static const storage::testing::TempFolder folder;
    return folder.path();
}

TEST(StorageDiagLogTest, StorageLinesBecomeAlwaysWrittenDiagnosticLines) {
    install_storage_diag_sink(process_folder() / "diag.log");
    // The second install must have no effect: the line lands in diag.log and other.log is not
    // created.
    install_storage_diag_sink(process_folder() / "other.log");
    // The counter runs on across tests, so only the difference is checked.
    const std::uint64_t before = diag_event_count();

    storage::diag_sink_emit("router: prova");

    const std::string expected = "[9999-99-99 99:99:99 UTC] [storage] router: prova";
    EXPECT_TRUE(
        digits_as_nines(file_text(process_folder() / "diag.log")).ends_with(expected + "\n"));
    EXPECT_FALSE(fs::exists(process_folder() / "other.log"));
    EXPECT_EQ(diag_event_count(), before + 1);
    EXPECT_EQ(digits_as_nines(diag_log_tail().back()), expected);
}

TEST(StorageDiagLogTest, AStoresLineBreakForgesNoLine) {
    // Installed again so this test also works when run alone; the path is the same either way.
    install_storage_diag_sink(process_folder() / "diag.log");

    storage::diag_sink_emit("s3: HTTP 500 InternalError: uno\n[2026-01-01 00:00:00 UTC] falso");

    // The expected text is masked too, because its own digits change as well: HTTP 500 becomes
    // HTTP 999.
    const std::string expected = digits_as_nines(
        "[2026-01-01 00:00:00 UTC] [storage] s3: HTTP 500 InternalError: uno "
        "[2026-01-01 00:00:00 UTC] falso");
    const std::string written = digits_as_nines(file_text(process_folder() / "diag.log"));
    EXPECT_TRUE(written.ends_with(expected + "\n")) << written;
    EXPECT_FALSE(written.contains("\n" + digits_as_nines("[2026-01-01 00:00:00 UTC] falso")))
        << written;
    EXPECT_EQ(digits_as_nines(diag_log_tail().back()), expected);
}

}  // namespace
}  // namespace velmora::state::storage_diag_log_test
