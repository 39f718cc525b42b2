/*
 * Drives the handling of command-line requests and checks the events that reach the page. The
 * fixture wires a `ShellRequests` to a recording sink, a fixed table of mounted files, an export
 * queue and a slot for the pending import, then passes argument lists to `handle_shell_requests`.
 * Version, pin and import requests emit during the call, while exports are queued and emitted
 * later by flush threads once the grouping wait has passed. Those threads run on a virtual clock,
 * which the export tests move by hand. The last tests cover the drive-path conversion and the
 * lookup of a mounted file.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <velmora/app/shell_requests.hpp>

#include "virtual_time.hpp"

namespace velmora::app::shell_requests_test {
namespace {

using namespace std::chrono_literals;

// The events sent, as "event payload" with the payload as the page receives it.
class FakeSink {
  public:
    // Runs on the test thread for immediate events and on a flush thread for exports, so the list
    // is changed under the mutex.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::string(event) + " " + payload.dump());
        arrived_.notify_all();
    }
    // Returns a copy taken under the lock, so the caller can compare it while a flush thread goes
    // on emitting.
    std::vector<std::string> events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    // The events once there are `count` of them, or what came within ten seconds.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The ten seconds are real time, not virtual. The predicate is checked before sleeping, so
        // events that came earlier are not missed, and on a timeout the shorter list makes the
        // caller's comparison fail.
        arrived_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> events_;
};

// `std::less<>` lets `find` take the `string_view` that `locate` receives without building a
// string. The table has three files on one cloud disk and one on a local disk, enough to test
// grouping and the refusal to pin local files.
const std::map<std::string, MountedFile, std::less<>> kMounted = {
    {"X:\\Foto\\mare.jpg", {"cloud", "Foto", "/Foto/mare.jpg"}},
    {"X:\\Foto\\monti.jpg", {"cloud", "Foto", "/Foto/monti.jpg"}},
    {"X:\\Foto\\lago.jpg", {"cloud", "Foto", "/Foto/lago.jpg"}},
    {"L:\\conti.ods", {"local", "Disco", "/conti.ods"}},
};

class ShellRequestsTest : public ::testing::Test {
  protected:
    ShellRequestsTest() {
        // The lambda holds its own shared pointer to the sink, so an emit from a flush thread
        // still has a live target. It captures the pointer's value, so assigning `sink_` later
        // does not redirect it.
        shell_.emit = [sink = sink_](std::string_view event, const nlohmann::ordered_json& p) {
            sink->emit(event, p);
        };
        shell_.locate = [](std::string_view path) -> std::optional<MountedFile> {
            const auto found = kMounted.find(path);
            if (found == kMounted.end()) return std::nullopt;
            return found->second;
        };
        shell_.export_queue = std::make_shared<Locked<ExportQueue>>();
        shell_.pending_import = std::make_shared<Locked<std::optional<std::string>>>();
    }

    void request(std::vector<std::string> args) {
        // The program name takes the first place, as in a real argument list, so the cases list
        // only what follows it.
        args.insert(args.begin(), "velmora");
        handle_shell_requests(shell_, args);
    }

    std::shared_ptr<FakeSink> sink_ = std::make_shared<FakeSink>();
    ShellRequests shell_;
};

const std::string kNotMounted = R"("Non è un file su un disco Velmora montato.")";

struct HandlerCase {
    std::vector<std::string> args;
    std::vector<std::string> events;
};

TEST_F(ShellRequestsTest, ArgumentListsBecomeTheirEvents) {
    const std::string versions =
        R"(open-file-versions {"space":"cloud","name":"Foto","path":"/Foto/mare.jpg"})";
    // When both pin flags are complete, the pin wins even if the unpin comes first. If
    // `--pin-offline` has no path after it, the unpin is carried out instead. A repeated flag
    // counts once, with its first path.
    const HandlerCase cases[] = {
        {{}, {}},
        {{"--versioni", "X:\\Foto\\mare.jpg"}, {versions}},
        {{"--versioni", "Q:\\altro.txt"}, {"open-file-versions-error " + kNotMounted}},
        // Only the exact flag counts, and a flag with nothing after it does nothing.
        {{"--VERSIONI", "X:\\Foto\\mare.jpg"}, {}},
        {{"--versioni=X:\\Foto\\mare.jpg"}, {}},
        {{"--versioni"}, {}},
        {{"X:\\Foto\\mare.jpg", "--esporta"}, {}},
        {{"--versioni", "X:\\Foto\\mare.jpg", "--versioni", "Q:\\altro.txt"}, {versions}},
        {{"--unpin-offline", "X:\\Foto\\mare.jpg", "--pin-offline", "X:\\Foto\\monti.jpg"},
         {R"(offline-pin-request {"space":"cloud","name":"Foto","path":"/Foto/monti.jpg","pinned":true})"}},
        {{"--unpin-offline", "X:\\Foto\\mare.jpg", "--pin-offline"},
         {R"(offline-pin-request {"space":"cloud","name":"Foto","path":"/Foto/mare.jpg","pinned":false})"}},
        {{"--pin-offline", "L:\\conti.ods"},
         {R"(offline-pin-error "La disponibilità offline si applica solo ai dischi cloud (modalità Cached). I dischi locali sono già interamente disponibili offline.")"}},
        {{"--unpin-offline", "Q:\\altro.txt"}, {"offline-pin-error " + kNotMounted}},
        {{"--esporta", "Q:\\altro.txt"}, {"export-error " + kNotMounted}},
        // One list may carry several requests; they go in the handlers' order.
        {{"--importa", "/tmp/a.velmora", "--versioni", "Q:\\altro.txt"},
         {"open-file-versions-error " + kNotMounted, "import-request null"}},
    };
    for (const HandlerCase& c : cases) {
        // A new sink for each case keeps events from adding up across cases. `emit` has to be
        // rebuilt with it, because the old lambda still holds the previous sink.
        sink_ = std::make_shared<FakeSink>();
        shell_.emit = [sink = sink_](std::string_view event, const nlohmann::ordered_json& p) {
            sink->emit(event, p);
        };
        request(c.args);
        EXPECT_EQ(sink_->events(), c.events) << ::testing::PrintToString(c.args);
    }
    // An export of a file on no mounted disk reports its error without queueing anything, and an
    // `--esporta` with no path after it queues nothing either.
    EXPECT_TRUE(shell_.export_queue->with([](ExportQueue& q) { return q.requests.empty(); }));
}

// The event's payload is `null`; the path waits in `pending_import`, where the second request
// overwrites the first. Two events therefore lead to a single stored path.
TEST_F(ShellRequestsTest, ASecondImportReplacesTheFirstAndEachIsAnnounced) {
    request({"--importa", "/tmp/primo.velmora"});
    request({"--importa", "/tmp/secondo.velmora"});
    EXPECT_EQ(sink_->events(),
              (std::vector<std::string>{"import-request null", "import-request null"}));
    EXPECT_EQ(shell_.pending_import->with([](auto& pending) { return pending; }),
              "/tmp/secondo.velmora");
}

// Export grouping on the shell's clock in virtual time.
class ExportFlushTest : public ShellRequestsTest {
  protected:
    // The clock has to be in place before the first export request, since the grouping wait is
    // measured on it.
    ExportFlushTest() { shell_.clock = clock_; }
    ~ExportFlushTest() override {
        // Let every flush thread still waiting run out before the fixture goes.
        clock_->advance(1h);
        // The sink is held by the fixture and its own emit; any other holder is a flush thread.
        while (sink_.use_count() > 2) std::this_thread::sleep_for(1ms);
    }

    void export_path(const std::string& path) { request({"--esporta", path}); }
    // Nothing more arrives for a moment of real time, while the flush threads poll the clock.
    void expect_quiet(std::size_t already) {
        // Real time passes here while virtual time stands still, giving a flush thread that woke
        // too early the chance to emit and be noticed.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(sink_->events().size(), already);
    }

    std::shared_ptr<testing::VirtualClock> clock_ = std::make_shared<testing::VirtualClock>();
};

// Requests arrive at 0, 500 and 1000 ms. At 2100 ms nothing has been sent, and at 2200 ms one
// event carries all three paths. The wait therefore runs from the last request: counted from the
// first, the event would have gone out before 2100 ms.
TEST_F(ExportFlushTest, ABurstOnOneDiskIsOneEventWithItsPathsInArrivalOrder) {
    export_path("X:\\Foto\\mare.jpg");
    clock_->advance(500ms);
    export_path("X:\\Foto\\monti.jpg");
    clock_->advance(500ms);
    export_path("X:\\Foto\\lago.jpg");
    clock_->advance(1100ms);
    expect_quiet(0);
    clock_->advance(100ms);
    EXPECT_EQ(
        sink_->wait_for(1),
        std::vector<std::string>{
            R"(export-request {"space":"cloud","name":"Foto","radici":["/Foto/mare.jpg","/Foto/monti.jpg","/Foto/lago.jpg"]})"});
    // The threads started by the two earlier requests must not send events of their own once the
    // burst has gone out.
    expect_quiet(1);
}

// The local disk is asked for first and third, the cloud disk second. Both local paths join the
// first event, and the same path asked for twice stays twice in `radici`.
TEST_F(ExportFlushTest, TwoDisksGiveTwoEventsInTheOrderOfTheirFirstRequest) {
    export_path("L:\\conti.ods");
    export_path("X:\\Foto\\mare.jpg");
    export_path("L:\\conti.ods");
    clock_->advance(kExportGrouping);
    EXPECT_EQ(
        sink_->wait_for(2),
        (std::vector<std::string>{
            R"(export-request {"space":"local","name":"Disco","radici":["/conti.ods","/conti.ods"]})",
            R"(export-request {"space":"cloud","name":"Foto","radici":["/Foto/mare.jpg"]})"}));
}

TEST_F(ExportFlushTest, ARequestAfterTheWaitIsItsOwnEventAndTheGenerationKeepsGrowing) {
    export_path("X:\\Foto\\mare.jpg");
    clock_->advance(1300ms);
    // Waiting for the first event proves the queue was flushed before the next request. Otherwise
    // both paths could end up in one group.
    ASSERT_EQ(sink_->wait_for(1).size(), 1u);
    export_path("X:\\Foto\\monti.jpg");
    clock_->advance(1300ms);
    EXPECT_EQ(sink_->wait_for(2).back(),
              R"(export-request {"space":"cloud","name":"Foto","radici":["/Foto/monti.jpg"]})");
    // Two requests give generation 2 although a flush came between them: emptying the queue does
    // not reset the counter.
    EXPECT_EQ(shell_.export_queue->with([](ExportQueue& q) { return q.generation; }), 2u);
}

// A path is converted only when the folder right under the root is a single capital letter:
// `X/Foto/mare.jpg` becomes `X:\Foto\mare.jpg`, and the bare folder becomes `X:\` with or without
// a trailing slash. Lowercase `x`, the two-letter `XY` and a sibling folder whose name merely
// starts like the root come back unchanged, as does a path already in drive form.
TEST(WindowsDrivePathTest, PathsInADriveFolderTakeTheDriveForm) {
    const std::filesystem::path root = "/run/user/1000/velmora-drives";
    const std::pair<std::string, std::string> cases[] = {
        {"/run/user/1000/velmora-drives/X/Foto/mare.jpg", "X:\\Foto\\mare.jpg"},
        {"/run/user/1000/velmora-drives/X", "X:\\"},
        {"/run/user/1000/velmora-drives/X/", "X:\\"},
        {"/run/user/1000/velmora-drives/x/a", "/run/user/1000/velmora-drives/x/a"},
        {"/run/user/1000/velmora-drives/XY/a", "/run/user/1000/velmora-drives/XY/a"},
        {"/run/user/1000/velmora-drives-altro/X/a", "/run/user/1000/velmora-drives-altro/X/a"},
        {"/home/utente/a.txt", "/home/utente/a.txt"},
        {"X:\\Foto", "X:\\Foto"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(windows_drive_path(root, path), expected);
}

TEST(LocateMountedFileTest, ADiskWithoutALiveDriveHoldsNothing) {
    auto state = new_app_state("config.json", Session{});
    state->mounts.with([](auto& mounts) {
        // This handle has a mount point matching the path looked up but no running drive behind
        // it, so a match on the letter alone must not be enough.
        auto closing = std::make_shared<mount::MountHandle>();
        closing->mount_point = "X:";
        mounts[{"cloud", "Foto"}] = std::move(closing);
        // A null handle is a state the lookup has to step over without dereferencing it.
        mounts[{"local", "vuoto"}] = nullptr;
    });
    EXPECT_EQ(locate_mounted_file(*state, "X:\\Foto\\mare.jpg"), std::nullopt);
}

}  // namespace
}  // namespace velmora::app::shell_requests_test
