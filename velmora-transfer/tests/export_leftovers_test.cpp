// The temporaries of exports killed half-way go at the next start. Each kind of export (a
// folder's file streamed, a ZIP archive, a package) runs in a child process that first finishes
// one export and then is killed outright at the first read from the disk once its second
// export's temporary stands; the start's step then removes what the record notes, unless the
// user has put a file of their own at that name since.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/engine/export_loops.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/folder_export.hpp>
#include <velmora/transfer/package_export.hpp>

#include "content_fixtures.hpp"
#include "disk_samples.hpp"
#include "transfer_spaces.hpp"

namespace velmora::transfer::export_leftovers_test {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The temporary whose appearance arms the kill; none while the export is to finish.
using CutAt = std::shared_ptr<std::function<fs::path()>>;

// Kills the process at the first read that comes while the awaited temporary stands, as a
// crash would cut the export with its temporary created and noted.
class KillingBackend final : public storage::ForwardingBackend {
  public:
    KillingBackend(std::shared_ptr<storage::StorageBackend> inner, CutAt cut_at)
        : ForwardingBackend(std::move(inner)), cut_at_(std::move(cut_at)) {}

    Task<storage::Result<Bytes>> get(std::string_view key) override {
        kill_when_cut();
        return ForwardingBackend::get(key);
    }
    Task<storage::Result<Bytes>> get_with_hint(std::string_view key,
                                               std::optional<std::string_view> hint) override {
        kill_when_cut();
        return ForwardingBackend::get_with_hint(key, hint);
    }

  private:
    void kill_when_cut() const {
        if (*cut_at_ && fs::exists((*cut_at_)())) ::raise(SIGKILL);
    }

    CutAt cut_at_;
};

std::vector<std::string> record_lines(const fs::path& record) {
    const Bytes bytes = storage::read_file(record).value_or(Bytes{});
    std::vector<std::string> lines;
    std::string line;
    for (const std::uint8_t byte : bytes) {
        if (byte != '\0') {
            line.push_back(static_cast<char>(byte));
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

// The disks the exports read, in `folder`, each through a KillingBackend.
class ExportSources {
  public:
    explicit ExportSources(const fs::path& folder) : source(folder / "spazio", master) {
        // Two chunks over the whole-file limit: the folder export streams each, so its
        // temporary stands before the first read. The finished export takes the first, whose
        // chunks the disk then holds opened; the killed one the second.
        files.backends = {memory};
        files.data_count = 1;
        files.parity_count = 0;
        for (const auto& [name, seed] : {std::pair{"prima.bin", 11U}, {"grande.bin", 12U}}) {
            const Bytes content = random_bytes(300, seed);
            EXPECT_TRUE(files.fat.fat_update_node(
                name, engine::testing::sealed_node(files, content, {150, 150})));
        }
        files.backends = {std::make_shared<KillingBackend>(memory, cut_at)};
        source.add_storage("s1");
        source.backend_wrap = [cut_at = cut_at](std::shared_ptr<storage::StorageBackend> inner) {
            return std::make_shared<KillingBackend>(std::move(inner), cut_at);
        };
        DiskWriter writer(source, disk_id_of(0x24), {"s1"}, 1, 0);
        writer.write("foto.jpg", random_bytes(300, 7));
        writer.finish("Foto");
    }

    void export_folder(const fs::path& destination, bool zip) {
        const char* file = *cut_at ? "grande.bin" : "prima.bin";
        ExportPlan plan = collect_export_entries(files, {file}, destination);
        (void)run_task(export_to_folder(std::move(plan), zip, {},
                                        std::make_shared<state::OperationControl>(),
                                        ExportLimits{.whole_file_limit = 64}));
    }
    void export_package(const fs::path& destination) {
        (void)run_task(write_export_package(
            source.space(), "Foto", destination, [](std::uint64_t, std::uint64_t) {}, 1700000000,
            std::make_shared<state::OperationControl>()));
    }

    CutAt cut_at = std::make_shared<std::function<fs::path()>>();
    std::shared_ptr<storage::MemoryBackend> memory =
        std::make_shared<storage::MemoryBackend>("mem:a");
    state::OpenDisk files = state::testing::empty_disk();
    std::shared_ptr<const crypto::LockedKey> master =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    LocalSpace source;
};

struct Kind {
    const char* name;
    const char* destination;  // below the test's folder
    void (*run)(ExportSources& sources, const fs::path& destination);
    fs::path (*temporary)(const fs::path& destination);
    fs::path (*placed)(const fs::path& destination);  // the finished export's file
};

fs::path itself(const fs::path& destination) {
    return destination;
}

// The folder export's hidden temporary of "grande.bin", whose name holds the export's own tag;
// a name that stands nowhere while there is none.
fs::path folder_temporary(const fs::path& destination) {
    std::error_code unreadable;
    for (const auto& entry : fs::directory_iterator(destination, unreadable)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".grande.bin.") && name.ends_with(".velmora-parte")) return entry;
    }
    return destination / ".grande.bin";
}

const Kind kKinds[] = {
    {"Folder", "cartella",
     [](ExportSources& sources, const fs::path& to) { sources.export_folder(to, false); },
     folder_temporary, [](const fs::path& to) { return to / "prima.bin"; }},
    {"Zip", "archivio.zip",
     [](ExportSources& sources, const fs::path& to) { sources.export_folder(to, true); },
     [](const fs::path& to) { return zip_temporary_path(to); }, itself},
    {"Package", "Foto.velmora",
     [](ExportSources& sources, const fs::path& to) { sources.export_package(to); },
     [](const fs::path& to) { return fs::path(to).replace_extension("velmora-parte"); }, itself},
};

struct Case {
    const Kind* kind;
    bool replaced_by_the_user;  // a file of the user's stands at the temporary's name since
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.kind->name << (c.replaced_by_the_user ? ", replaced by the user" : "");
}

constexpr const char* kSharedFolder = "VELMORA_TEST_EXPORT_CUT_FOLDER";

class ExportLeftoversTest : public ::testing::TestWithParam<Case> {
  protected:
    ExportLeftoversTest() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The death test's child is a fresh start of this program: it works in the test's
        // folder, which it finds through the environment, and makes none of its own.
        if (std::getenv(kSharedFolder) == nullptr) {
            own_folder_.emplace();
            env_.set(kSharedFolder, own_folder_->path().string());
        }
        folder = std::getenv(kSharedFolder);
        record = folder / "esportazioni_incomplete";
    }

    std::optional<storage::testing::TempFolder> own_folder_;
    storage::testing::ScopedEnv env_;
    fs::path folder;
    fs::path record;
};

TEST_P(ExportLeftoversTest, AKilledExportsTemporaryGoesAtTheNextStartUnlessTheUsersFileStands) {
    const Kind& kind = *GetParam().kind;
    const fs::path finished = folder / "finita" / kind.destination;
    const fs::path killed = folder / "uccisa" / kind.destination;
    EXPECT_EXIT(
        {
            ExportSources sources(folder);
            engine::keep_export_record(record);
            kind.run(sources, finished);
            *sources.cut_at = [&] { return kind.temporary(killed); };
            kind.run(sources, killed);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const fs::path temporary = kind.temporary(killed);

    // The finished export forgot its temporary and left its file unmarked; the killed one's
    // temporary is noted and stands.
    ASSERT_TRUE(fs::exists(kind.placed(finished)));
    EXPECT_FALSE(engine::carries_export_mark(kind.placed(finished)));
    EXPECT_EQ(record_lines(record), std::vector<std::string>{temporary.string()});
    ASSERT_TRUE(engine::carries_export_mark(temporary));
    const Bytes users = {'m', 'i', 'o'};
    if (GetParam().replaced_by_the_user) {
        fs::remove(temporary);
        ASSERT_FALSE(storage::write_file(temporary, users));
    }

    engine::remove_export_leftovers(record);

    EXPECT_FALSE(fs::exists(record));
    if (GetParam().replaced_by_the_user) {
        EXPECT_EQ(storage::read_file(temporary).value_or(Bytes{}), users);
    } else {
        EXPECT_FALSE(fs::exists(temporary));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExportLeftoversTest,
                         ::testing::Values(Case{&kKinds[0], false}, Case{&kKinds[0], true},
                                           Case{&kKinds[1], false}, Case{&kKinds[1], true},
                                           Case{&kKinds[2], false}, Case{&kKinds[2], true}),
                         [](const auto& info) {
                             return std::string(info.param.kind->name) +
                                    (info.param.replaced_by_the_user ? "ReplacedByTheUser"
                                                                     : "LeftAsItWas");
                         });

}  // namespace
}  // namespace velmora::transfer::export_leftovers_test
