// The files held open for writing on the live drives, over real drives of this process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/disks/open_files_state.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

#include "../real_drives.hpp"

namespace velmora::commands::open_files_state_mount_test {
namespace {

using namespace std::chrono_literals;
using Scope = std::pair<std::optional<std::string>, std::optional<std::string>>;

// Each test mounts real drives, opens files on them through the system's own calls, and then
// compares what open_files_state returns with the lines it adds to the diagnostic log.
class OpenFilesStateTest : public testing::RealDrives {
  protected:
    void SetUp() override {
        RealDrives::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for
        // again here.
        if (IsSkipped()) return;
        // The log goes to a folder of this test alone, so counting its lines is not disturbed by
        // other tests.
        env_.set("VELMORA_DIAG_FILE", (log_folder_.path() / "diag.log").string());
    }
    void TearDown() override {
        // Descriptors are closed before the table lets go of its handles, so this fixture has no
        // file open on a drive when the drive goes away.
        for (const int fd : open_) ::close(fd);
        state_->mounts.with([](auto& mounts) { mounts.clear(); });
    }

    // A fresh disk with its drive at `drive`, in the table under ("local", name).
    void mount(const std::string& name, const std::string& drive) {
        std::shared_ptr<mount::MountHandle> handle = mounted_at(drive);
        ASSERT_TRUE(handle);
        state_->mounts.with([&](auto& mounts) { mounts[{"local", name}] = std::move(handle); });
    }

    // A file created on the drive and kept open for writing; `text` written through it.
    int hold_open(const std::string& drive, const std::string& name, std::string_view text = "") {
        // O_CLOEXEC keeps the descriptor out of any program started meanwhile, which would
        // otherwise hold the file open beyond the test's own close.
        const int fd =
            ::open((drive_folder(drive) / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << name;
        open_.push_back(fd);
        // With no text the file is created but not written, which is the "never written" state
        // other tests look for.
        if (!text.empty()) {
            EXPECT_EQ(::write(fd, text.data(), text.size()), std::ssize(text));
        }
        return fd;
    }

    OpenFilesState open_files(const Scope& scope = {}) {
        return open_files_state(*state_, scope.first, scope.second);
    }

    static std::vector<std::string> names(const OpenFilesState& files) {
        std::vector<std::string> seen;
        for (const auto& file : files.aperti) seen.push_back(file.nome);
        return seen;
    }

    [[nodiscard]] std::vector<std::string> log_lines() const {
        std::ifstream log(log_folder_.path() / "diag.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            // Other parts of the program may write to the same log, so only the lines of this
            // query are kept.
            if (line.starts_with("[timing] file_aperti_in_modifica:")) lines.push_back(line);
        }
        return lines;
    }

    std::shared_ptr<app::AppState> state_ = app::new_app_state("config.json", app::Session{});
    storage::testing::TempFolder log_folder_;
    storage::testing::ScopedEnv env_;
    std::vector<int> open_;
};

TEST_F(OpenFilesStateTest, AScopeNeedsBothKeysAndOnlyALiveDriveAnswersIt) {
    mount("Uno", "Q:");
    mount("Due", "R:");
    mount("Chiude", "S:");
    // The shared pointer is copied out so the handle can be changed here while its entry stays in
    // the table.
    std::shared_ptr<mount::MountHandle> closing = state_->mounts.with([](auto& mounts) {
        return mounts.at({"local", "Chiude"});
    });
    // This file has to be opened while S: still has its drive; the lines after it take the drive
    // away.
    hold_open("S:", "chiude.txt");
    mount::release_drive(std::move(*closing->host));
    // The entry now has a handle without a host, which is how a closing disk looks to the query.
    closing->host.reset();
    hold_open("R:", "due.txt");
    hold_open("Q:", "uno.txt");

    const std::vector<std::string> both = {"due.txt", "uno.txt"};
    // A name or a space alone does not narrow anything: both partial scopes answer like the empty
    // one, with the files of Q: and R: but not the one of S:.
    for (const Scope& every : {Scope{}, Scope{"Uno", std::nullopt}, Scope{std::nullopt, "local"}}) {
        EXPECT_EQ(names(open_files(every)), both);
    }
    EXPECT_EQ(names(open_files({"Uno", "local"})), std::vector<std::string>{"uno.txt"});
    // An unknown space text finds the local disk, whereas "cloud" below does not, so the space
    // text is not simply matched against the table key.
    EXPECT_EQ(names(open_files({"Uno", "qualsiasi"})), std::vector<std::string>{"uno.txt"});
    // The calls above have already logged, so the quiet scopes are measured from this count and
    // not from zero.
    const std::size_t logged = log_lines().size();
    for (const Scope& quiet :
         {Scope{"Tre", "local"}, Scope{"Chiude", "local"}, Scope{"Uno", "cloud"}}) {
        const OpenFilesState none = open_files(quiet);
        EXPECT_TRUE(none.aperti.empty()) << *quiet.first;
        EXPECT_FALSE(none.scrivendo) << *quiet.first;
    }
    EXPECT_EQ(log_lines().size(), logged);
}

TEST_F(OpenFilesStateTest, NineUnwrittenFilesAreNamedInOrderAndEightAreLogged) {
    mount("Uno", "Q:");
    // The files are created out of order, so a list from a to i can only come from sorting and not
    // from the order of opening.
    for (const std::string name : {"g", "c", "i", "a", "e", "h", "b", "f", "d"}) {
        hold_open("Q:", name + ".txt");
    }
    const OpenFilesState files = open_files();
    EXPECT_EQ(names(files), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt",
                                                      "f.txt", "g.txt", "h.txt", "i.txt"}));
    for (const app::OpenFileInfo& file : files.aperti) {
        // Nothing was written through these descriptors, so there is no resting time to report,
        // and the files count as born in this session because they were created on the live drive.
        EXPECT_EQ(file.fermo_da_secondi, std::nullopt) << file.nome;
        EXPECT_TRUE(file.nato_in_sessione) << file.nome;
    }
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_TRUE(line.starts_with("[timing] file_aperti_in_modifica: 9 voci, ")) << line;
    // Nine entries are counted at the start of the line but only eight are written out; the
    // ellipsis stands for the ninth.
    EXPECT_TRUE(line.ends_with("(mai scritto), …")) << line;
    std::size_t tokens = 0;
    // The search resumes one character after each hit, so every tag is counted once and the loop
    // ends when none is left.
    for (auto at = line.find("file#"); at != std::string::npos; at = line.find("file#", at + 1))
        ++tokens;
    EXPECT_EQ(tokens, 8u) << line;
    EXPECT_EQ(line.find(".txt"), std::string::npos) << "no name reaches the log";
}

TEST_F(OpenFilesStateTest, AFileBeingWrittenCountsAsACopyNotAsAnOpenFile) {
    mount("Uno", "Q:");
    const int idle = hold_open("Q:", "fermo.txt", "prima");
    const int busy = hold_open("Q:", "in_corso.txt", "prima");
    (void)idle;
    // Both files were written at the start. After 2.1 seconds each has rested for at least 2 whole
    // seconds, and the next write makes only one of them recent again.
    std::this_thread::sleep_for(2100ms);
    ASSERT_EQ(::write(busy, "ancora", 6), 6);

    const OpenFilesState files = open_files({"Uno", "local"});
    // The busy file is still open for writing, yet it is left out of the list and shows only
    // through the scrivendo flag.
    ASSERT_EQ(names(files), std::vector<std::string>{"fermo.txt"});
    // An empty optional compares less than any value, so a missing resting time would fail here
    // too.
    EXPECT_GE(files.aperti[0].fermo_da_secondi, std::optional<std::uint64_t>(2));
    EXPECT_TRUE(files.scrivendo);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].starts_with("[timing] file_aperti_in_modifica: 1 voci, 1 scritture "
                             "attive — file#"))
        << lines[0];
    EXPECT_TRUE(lines[0].contains(" (fermo da ") && lines[0].ends_with("s)")) << lines[0];
}

TEST_F(OpenFilesStateTest, ARecentChangeWithNothingOpenIsACopyAndLogsNothing) {
    mount("Uno", "Q:");
    {
        // The block closes the file before the query, leaving a recent change and no open handle.
        std::ofstream written(drive_folder("Q:") / "salvato.txt");
        written << "appena";
    }
    const OpenFilesState files = open_files({"Uno", "local"});
    EXPECT_TRUE(files.aperti.empty());
    EXPECT_TRUE(files.scrivendo);
    // The flag alone is no reason for a log line; without an open file to name, nothing is
    // written.
    EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace velmora::commands::open_files_state_mount_test
