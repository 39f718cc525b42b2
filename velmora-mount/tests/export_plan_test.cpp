// The export of a mounted disk's files takes what their programs wrote, whatever the drive still
// has to do with their opens.

#include <fstream>
#include <iterator>
#include <velmora/mount/export_plan.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "drive_fixture.hpp"

namespace velmora::mount::export_plan_test {
namespace {

using testing::bytes_of;
using testing::DriveTest;

class ExportOfADrive : public DriveTest {
  protected:
    // The whole disk exported below a fresh folder; the exported file's content.
    std::string exported(const std::string& name) {
        const std::filesystem::path dest = folder_.path() / "export";
        std::filesystem::remove_all(dest);
        transfer::ExportPlan plan = export_locked(*fs_, {"/"}, dest);
        const auto result = storage::testing::run_task(transfer::export_to_folder(
            std::move(plan), false, {}, std::make_shared<state::OperationControl>()));
        EXPECT_TRUE(result) << result.error();
        std::ifstream in(dest / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    storage::testing::TempFolder folder_;
};

// The program has closed the file, and the drive's close of it (where a small file's staging
// goes) has not come yet.
TEST_F(ExportOfADrive, AFileItsProgramClosedIsExportedWithWhatItWrote) {
    make_file(u"\\vecchia.txt", "il testo di prima");
    const struct {
        const char* name;
        std::u16string path;
        std::string exported_as;
        bool create;
    } cases[] = {{"a new file", u"\\nuova.txt", "nuova.txt", true},
                 {"a file written again", u"\\vecchia.txt", "vecchia.txt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened =
            c.create ? drive_.create(c.path, 0, kReadWrite) : drive_.open(c.path, 0, kReadWrite);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(drive_.write(opened->handle, 0, bytes_of("il testo di dopo!")));
        drive_.cleanup(opened->handle);

        EXPECT_EQ(exported(c.exported_as), "il testo di dopo!");
        drive_.close(opened->handle);
        wait_for_stager();
        EXPECT_EQ(content_of(c.path), "il testo di dopo!");
    }
}

}  // namespace
}  // namespace velmora::mount::export_plan_test
