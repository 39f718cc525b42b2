/*
 * Checks the registry of running operations held in an AppState, first through direct calls and
 * then through a page connected to a running shell. A test registers an operation and holds the
 * returned guard; the entry lasts as long as that guard, so scopes and optional resets decide what
 * is listed. Progress, details and pause or stop orders find their entry by space and name, and
 * the outcome is read back from the listing, the newest entry or the control's state. No registry
 * is shared between tests.
 */
#include <gtest/gtest.h>

#include <expected>
#include <map>
#include <thread>
#include <velmora/app/operations.hpp>
#include <velmora/desktop/testing/running_app.hpp>

#include "running_shell.hpp"

namespace velmora::app::operations_test {
namespace {

using state::OperationState;

std::shared_ptr<AppState> fresh_state() {
    return new_app_state("config.json", Session{});
}

// Reads the container itself instead of the listing, so a zero also rules out leftovers that the
// listing would not show.
std::size_t entry_count(AppState& state) {
    return state.operations->with([](OperationEntries& entries) { return entries.by_key.size(); });
}

// "name tipo" of each listed entry, in the listing's order.
std::vector<std::string> listed(AppState& state) {
    std::vector<std::string> seen;
    for (const auto& record : list_operations(state)) {
        seen.push_back(record.at("name").get<std::string>() + " " +
                       record.at("tipo").get<std::string>());
    }
    return seen;
}

// A command that registers its operation and fails at once.
std::expected<void, std::string> failing_command(AppState& state) {
    // The guard needs a name: an unnamed temporary would release the entry at the end of this
    // statement, before the command fails. Here it is released on return.
    const auto guard = begin_operation(state, "local", "Disco", "offline");
    return std::unexpected("disco non trovato");
}

// A move as the move command registers it: the disk's own entry with role "sorgente", then the
// side entry, its progress passing through the own entry's callback.
struct FakeMove {
    // The comma expression sets the role while the own entry is the only one registered, and only
    // then adds the side entry.
    explicit FakeMove(AppState& state)
        : own(begin_operation(state, "local", "Disco", "spostamento")),
          side((set_operation_detail(state, "local", "Disco", "sorgente"),
                begin_move_operation(state, "local", "Disco", "spostamento", "destinazione",
                                     "Dropbox + S3"))),
          progress(move_progress_callback(side, progress_callback(state, "local", "Disco"))) {}

    // Declaration order matters: members are initialised from top to bottom, so the own entry
    // exists before the side and the callback that use it, and they are released in reverse.
    OperationGuard own;
    OperationGuard side;
    state::ProgressCallback progress;
};

TEST(OperationsTest, TheListingRecordHasItsNineKeysInOrder) {
    auto state = fresh_state();
    FakeMove move(*state);
    move.progress(64, 640);
    EXPECT_EQ(list_operations(*state).dump(),
              R"([{"space":"local","name":"Disco","chiave":"Disco","tipo":"spostamento",)"
              R"("fatti":64,"totale":640,"interrompibile":true,"provider":null,)"
              R"("ruolo":"sorgente"},)"
              R"({"space":"local","name":"Disco","chiave":"Disco\u0001lato",)"
              R"("tipo":"spostamento","fatti":64,"totale":640,"interrompibile":false,)"
              R"("provider":"Dropbox + S3","ruolo":"destinazione"}])");
}

TEST(OperationsTest, OnlyTheThreeLongKindsAreInterruptible) {
    auto state = fresh_state();
    // The kind is matched exactly: a capital letter or a trailing space is enough to make an entry
    // non-interruptible.
    const std::pair<const char*, bool> kinds[] = {
        {"importazione", true}, {"spostamento", true}, {"export", true},    {"pacchetto", false},
        {"Export", false},      {"export ", false},    {"verifica", false}, {"", false},
    };
    for (const auto& [tipo, interruptible] : kinds) {
        const auto guard = begin_operation(*state, "local", "Disco", tipo);
        EXPECT_EQ(list_operations(*state).at(0).at("interrompibile"), interruptible) << tipo;
    }
}

TEST(OperationsTest, SpaceTextsAreCanonicalBeforeTheyKeyAnEntry) {
    auto state = fresh_state();
    const auto guard = begin_operation(*state, "", "Disco", "export");
    const auto cloud = begin_operation(*state, "cloud", "Disco", "export");
    const auto listing = list_operations(*state);
    ASSERT_EQ(listing.size(), 2U);
    EXPECT_EQ(listing.at(0).at("space"), "cloud");
    EXPECT_EQ(listing.at(1).at("space"), "local");
    // The capital letter keeps this from meaning the cloud space: the order lands on the local
    // entry, which pauses while the cloud one keeps running.
    EXPECT_TRUE(command_operation(*state, "Cloud", "Disco", "pausa"));
    EXPECT_EQ(operation_handle(*state, "local", "Disco")->state(), OperationState::Pause);
    EXPECT_EQ(operation_handle(*state, "cloud", "Disco")->state(), OperationState::Run);
}

TEST(OperationGuardTest, ProgressAfterReleaseRecreatesNothing) {
    auto state = fresh_state();
    // Declared outside the block so that the callback outlives the guard and its entry.
    state::ProgressCallback progress;
    {
        const auto guard = begin_operation(*state, "local", "Disco", "pacchetto");
        progress = progress_callback(*state, "local", "Disco");
        progress(1, 2);
        EXPECT_EQ(list_operations(*state).at(0).at("fatti"), 1);
    }
    // With the entry gone, neither a late progress report nor a late detail may create a new one
    // under the same key.
    progress(2, 2);
    set_operation_detail(*state, "local", "Disco", "sorgente");
    EXPECT_EQ(entry_count(*state), 0U);
}

TEST(OperationGuardTest, TheOlderGuardsReleaseLeavesTheNewerEntryWithItsProgressAndControl) {
    auto state = fresh_state();
    // The optional lets the older guard end before the newer one, against the usual reverse order
    // of scope exit.
    std::optional<OperationGuard> older = begin_operation(*state, "local", "Disco", "export");
    const auto newer = begin_operation(*state, "local", "Disco", "importazione");
    progress_callback(*state, "local", "Disco")(3, 7);
    ASSERT_TRUE(command_operation(*state, "local", "Disco", "pausa"));
    // Release has to go by registration, not by key. Removing by key would also take the newer
    // entry, with its progress of 3 of 7 and its pause.
    older.reset();
    const auto listing = list_operations(*state);
    ASSERT_EQ(listing.size(), 1U);
    EXPECT_EQ(listing.at(0).at("tipo"), "importazione");
    EXPECT_EQ(listing.at(0).at("fatti"), 3);
    EXPECT_EQ(operation_handle(*state, "local", "Disco")->state(), OperationState::Pause);
}

TEST(OperationGuardTest, RegistrationsOnOneKeyAreAllListedAndEachGuardRemovesOnlyItsOwn) {
    for (const bool first_ends_first : {true, false}) {
        auto state = fresh_state();
        std::optional<OperationGuard> first = begin_operation(*state, "local", "Disco", "export");
        const auto other = begin_operation(*state, "local", "Altro", "verifica");
        std::optional<OperationGuard> second = begin_operation(*state, "local", "Disco", "offline");
        // Names are in order, so Altro comes first although it was registered second; entries
        // sharing a key keep their registration order.
        EXPECT_EQ(listed(*state),
                  (std::vector<std::string>{"Altro verifica", "Disco export", "Disco offline"}));
        (first_ends_first ? first : second).reset();
        EXPECT_EQ(listed(*state),
                  (std::vector<std::string>{"Altro verifica",
                                            first_ends_first ? "Disco offline" : "Disco export"}));
        (first_ends_first ? second : first).reset();
        EXPECT_EQ(listed(*state), std::vector<std::string>{"Altro verifica"});
    }
}

TEST(OperationGuardTest, LookupsByKeySeeTheNewestEntry) {
    auto state = fresh_state();
    EXPECT_FALSE(newest_operation(*state, "local", "Disco"));
    EXPECT_FALSE(has_operation(*state, "local", "Disco"));
    std::optional<OperationGuard> older = begin_operation(*state, "local", "Disco", "export");
    std::optional<OperationGuard> newer = begin_operation(*state, "", "Disco", "offline");
    // The detail goes to the newest entry of the key, so the older one, listed first, keeps a null
    // role.
    set_operation_detail(*state, "local", "Disco", "sorgente");
    const auto listing = list_operations(*state);
    EXPECT_TRUE(listing.at(0).at("ruolo").is_null());
    EXPECT_EQ(listing.at(1).at("ruolo"), "sorgente");
    EXPECT_EQ(newest_operation(*state, "local", "Disco")->tipo, "offline");
    EXPECT_EQ(newest_operation(*state, "local", "Disco")->ruolo, "sorgente");

    // Once the newest entry is released, lookups fall back to the older one still registered.
    newer.reset();
    EXPECT_EQ(newest_operation(*state, "local", "Disco")->tipo, "export");
    EXPECT_TRUE(has_operation(*state, "local", "Disco"));
    EXPECT_FALSE(has_operation(*state, "cloud", "Disco"));
    older.reset();
    EXPECT_FALSE(has_operation(*state, "local", "Disco"));
}

TEST(OperationGuardTest, PauseAndStopReachTheNewestInterruptibleEntryOfTheKey) {
    // The registrations in order, and the kind whose control the key's job is driven through.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"export", "offline"}, "export"},
        {{"export", "importazione", "verifica"}, "importazione"},
        {{"offline", "spostamento"}, "spostamento"},
    };
    for (const auto& [kinds, driven] : cases) {
        auto state = fresh_state();
        std::vector<OperationGuard> guards;
        std::map<std::string, std::shared_ptr<state::OperationControl>> controls;
        for (const auto& tipo : kinds) {
            guards.push_back(begin_operation(*state, "local", "Disco", tipo));
            // Taken right after registering, while this entry is the newest, so each kind is
            // paired with its own control. Kinds must therefore not repeat within a case.
            controls[tipo] = newest_operation(*state, "local", "Disco")->control;
        }
        // Compares pointers, so it must be the very same control. In the second case verifica is
        // newest but not interruptible, so the search steps back to importazione; the older export
        // is not touched.
        EXPECT_EQ(operation_handle(*state, "local", "Disco"), controls.at(driven)) << driven;
        EXPECT_TRUE(command_operation(*state, "local", "Disco", "ferma"));
        for (const auto& [tipo, control] : controls) {
            EXPECT_EQ(control->state(), tipo == driven ? OperationState::Stop : OperationState::Run)
                << tipo;
        }
    }
}

TEST(OperationGuardTest, AProgressCallbackKeepsWritingTheEntryThatWasNewestWhenItWasMade) {
    auto state = fresh_state();
    // Made before any entry exists, so it is bound to nothing and its later call changes neither
    // entry.
    const auto unbound = progress_callback(*state, "local", "Disco");
    std::optional<OperationGuard> first = begin_operation(*state, "local", "Disco", "export");
    const auto progress = progress_callback(*state, "local", "Disco");
    const auto second = begin_operation(*state, "local", "Disco", "offline");
    unbound(1, 1);
    progress(5, 9);
    auto listing = list_operations(*state);
    EXPECT_EQ(listing.at(0).at("fatti"), 5);
    EXPECT_EQ(listing.at(0).at("totale"), 9);
    EXPECT_EQ(listing.at(1).at("fatti"), 0);
    EXPECT_EQ(listing.at(1).at("totale"), 0);

    first.reset();
    // The bound entry is gone, so this report is dropped. It does not pass to the offline entry,
    // which stays at 0.
    progress(6, 9);
    listing = list_operations(*state);
    ASSERT_EQ(listing.size(), 1U);
    EXPECT_EQ(listing.at(0).at("fatti"), 0);
}

TEST(OperationGuardTest, ACommandFailingRightAfterRegisteringLeavesNoEntry) {
    auto state = fresh_state();
    EXPECT_FALSE(failing_command(*state));
    EXPECT_EQ(entry_count(*state), 0U);
    // Now another operation holds the same key: the failing command must remove its own entry and
    // leave this one.
    const auto running = begin_operation(*state, "local", "Disco", "export");
    EXPECT_FALSE(failing_command(*state));
    EXPECT_EQ(listed(*state), std::vector<std::string>{"Disco export"});
}

TEST(OperationGuardTest, AHandleWithoutAnEntryBelongsToNothing) {
    auto state = fresh_state();
    // Without an entry the caller still gets a usable control in the Run state, and asking for it
    // registers nothing.
    const auto control = operation_handle(*state, "local", "Disco");
    EXPECT_FALSE(command_operation(*state, "local", "Disco", "pausa"));
    EXPECT_EQ(control->state(), OperationState::Run);
    EXPECT_EQ(entry_count(*state), 0U);
}

TEST(OperationGuardTest, RegistrationsProgressAndListingsFromSeveralThreadsStayClean) {
    auto state = fresh_state();
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&state, t] {
            // Four threads share two names: 0 and 2 use Disco0, 1 and 3 use Disco1. This mixes
            // contention on one key with work on different keys.
            const std::string name = "Disco" + std::to_string(t % 2);
            for (int round = 0; round < kRounds; ++round) {
                const auto guard = begin_operation(*state, "local", name, "spostamento");
                const auto side = begin_move_operation(*state, "local", name, "spostamento",
                                                       "destinazione", std::nullopt);
                // The callback binds to whichever entry is newest at that moment, which may belong
                // to the other thread using this name.
                move_progress_callback(side, progress_callback(*state, "local", name))(round, 10);
                (void)list_operations(*state);
                (void)command_operation(*state, "local", name, "pausa");
            }
        });
    }
    // Every guard lives inside a round, so after the joins all of them have been released and the
    // count must be zero.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(entry_count(*state), 0U);
}

class OperationCommandsTest : public ::testing::Test {
  protected:
    // Must come before the page, which connects with the shell's port and token as it is
    // constructed.
    testing::RunningShell shell;
    desktop::testing::Page page{shell.port(), shell.token()};

    // Sends one call and takes the next answer as its own, checking the id, so calls must not
    // overlap. A command answering without a value yields null.
    nlohmann::json call(const std::string& name, const nlohmann::json& args) {
        page.call(++id_, name, args);
        auto frame = page.next_answer();
        EXPECT_TRUE(frame);
        EXPECT_EQ(frame->at("id"), id_);
        EXPECT_TRUE(frame->at("ok")) << frame->dump();
        return frame->value("value", nlohmann::json());
    }
    nlohmann::json order(const std::string& name, const std::string& azione) {
        return call("comando_operazione", {{"name", name}, {"space", "local"}, {"azione", azione}});
    }

  private:
    int id_ = 0;
};

TEST_F(OperationCommandsTest, DuringAMoveTheListingShowsBothSidesWithTheSameProgress) {
    // Registers directly in the shell's own state, so the page's commands see these entries.
    FakeMove move(shell.state());
    move.progress(128, 640);
    const auto listing = call("stato_operazioni", nlohmann::json::object());
    ASSERT_EQ(listing.size(), 2U);
    const auto own = listing.at(0).at("chiave") == "Disco" ? listing.at(0) : listing.at(1);
    const auto side = listing.at(0).at("chiave") == "Disco" ? listing.at(1) : listing.at(0);
    EXPECT_EQ(own.at("name"), "Disco");
    EXPECT_EQ(side.at("name"), "Disco");
    // The hex escape ends at the l, which is no hex digit. The parsed frame holds the character
    // itself, not its escaped form.
    EXPECT_EQ(side.at("chiave"), std::string("Disco\x01lato"));
    for (const auto& record : {own, side}) {
        EXPECT_EQ(record.at("fatti"), 128);
        EXPECT_EQ(record.at("totale"), 640);
        EXPECT_EQ(record.at("tipo"), "spostamento");
    }
    EXPECT_EQ(own.at("interrompibile"), true);
    EXPECT_EQ(own.at("ruolo"), "sorgente");
    EXPECT_TRUE(own.at("provider").is_null());
    EXPECT_EQ(side.at("interrompibile"), false);
    EXPECT_EQ(side.at("ruolo"), "destinazione");
    EXPECT_EQ(side.at("provider"), "Dropbox + S3");
}

TEST_F(OperationCommandsTest, OnlyTheThreeWordsOnAnInterruptibleEntryReachItsControl) {
    FakeMove move(shell.state());
    // Fetched once up front: the orders sent through the page must change this same object.
    const auto control = operation_handle(shell.state(), "local", "Disco");
    EXPECT_EQ(order("Disco\x01lato", "pausa"), false);
    EXPECT_EQ(order("Altro", "pausa"), false);
    for (const char* word : {"Pausa", "pause", "ferma ", ""}) {
        EXPECT_EQ(order("Disco", word), false) << word;
    }
    EXPECT_EQ(control->state(), OperationState::Run);
    EXPECT_EQ(order("Disco", "pausa"), true);
    EXPECT_EQ(control->state(), OperationState::Pause);
    EXPECT_EQ(order("Disco", "riprendi"), true);
    EXPECT_EQ(control->state(), OperationState::Run);
    EXPECT_EQ(order("Disco", "ferma"), true);
    EXPECT_EQ(control->state(), OperationState::Stop);
}

TEST_F(OperationCommandsTest, AMissingOrNonTextArgumentFailsTheCallBeforeItRuns) {
    FakeMove move(shell.state());
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"name", "Disco"}, {"space", "local"}},
         "invalid args `azione` for command `comando_operazione`: missing field `azione`"},
        {{{"name", 1}, {"space", "local"}, {"azione", "pausa"}},
         "invalid args `name` for command `comando_operazione`: invalid type: integer, "
         "expected a string"},
    };
    for (const auto& [args, error] : cases) {
        // Sent without the call helper, which expects success. The text id must come back
        // unchanged in the error frame.
        page.call("x", "comando_operazione", args);
        const auto frame = page.next_answer();
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, (nlohmann::json{{"id", "x"}, {"ok", false}, {"error", error}}));
    }
    // The second case carried a valid pausa, so a control still in Run shows that the refused call
    // had no effect.
    EXPECT_EQ(operation_handle(shell.state(), "local", "Disco")->state(), OperationState::Run);
}

}  // namespace
}  // namespace velmora::app::operations_test
