#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>
#include <velmora/commands/transfer/move_commands.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "../failing_runtimes.hpp"
#include "transfer_fixture.hpp"
#include "transfer_texts.hpp"

namespace velmora::commands::move_commands_test {
namespace {

using testing::failed;
using testing::kSessionExpired;
using testing::system_error_text;
using testing::user_error_text;

const std::string kCloseFirst =
    user_error_text("err.chiudi_prima.spostamento", {}, "Chiudi il disco prima di spostarlo.");

std::string source_incomplete(const std::string& n) {
    return user_error_text("err.sposta.sorgente_incompleta", {{"n", n}},
                           "Al disco mancano dei blocchi sullo storage attuale: esegui «Controlla "
                           "il disco» prima di spostarlo.");
}

std::string destination_incomplete(const std::string& n) {
    return user_error_text("err.sposta.destinazione_incompleta", {{"n", n}},
                           "Sullo storage nuovo mancano dei blocchi: lo spostamento non e' "
                           "completo e la sorgente non si tocca.");
}

TEST(CopyResultOfAMove, FollowsTheOutcome) {
    constexpr std::uint64_t kUnchecked = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        transfer::MoveOutcome outcome;
        std::uint64_t mancanti;
        bool pronto;
    };
    const Case cases[] = {
        {"check not run", {{}, 5, 500, 1, false, kUnchecked}, 0, false},
        {"one unread block", {{"ab"}, 4, 400, 0, false, kUnchecked}, 0, false},
        {"stopped", {{}, 2, 200, 0, true, kUnchecked}, 0, false},
        {"objects missing", {{}, 5, 500, 0, false, 7}, 7, false},
        {"all good", {{}, 5, 500, 2, false, 0}, 0, true},
    };
    for (const Case& c : cases) {
        const CopyResult result = copy_result(c.outcome, {"byo", "S3"});
        EXPECT_EQ(result.copiati, c.outcome.copied) << c.what;
        EXPECT_EQ(result.byte, c.outcome.copied_bytes) << c.what;
        EXPECT_EQ(result.gia_a_destinazione, c.outcome.already_there) << c.what;
        EXPECT_EQ(result.non_letti, c.outcome.failed_chunks.size()) << c.what;
        EXPECT_EQ(result.interrotto, c.outcome.interrupted) << c.what;
        EXPECT_EQ(result.mancanti, c.mancanti) << c.what;
        EXPECT_EQ(result.pronto, c.pronto) << c.what;
        EXPECT_EQ(result.sorgente_tipo, "byo") << c.what;
        EXPECT_EQ(result.sorgente_provider, "S3") << c.what;
    }
}

TEST(SourceOfAMove, NamesTheDisksOwnStorages) {
    using storage::BackendConfig;
    const BackendConfig s3 = storage::config::S3{"https://s3.example", "eu", "b", "AK", "S"};
    const BackendConfig dropbox = storage::config::Dropbox{"rt"};
    const BackendConfig local = storage::config::Local{};
    std::vector<state::DiskEntry> catalog(4);
    catalog[0].name = "Propri";
    catalog[0].backends = {s3, dropbox, s3};
    catalog[1].name = "Spazio";
    catalog[2].name = "Senza nome";
    catalog[2].backends = {local};
    catalog[3].name = "Propri";  // only the first of a name counts
    const std::pair<std::string, MoveSource> cases[] = {
        {"Propri", {"byo", "Dropbox + S3"}},
        {"Spazio", {"local", std::nullopt}},
        {"Senza nome", {"byo", std::nullopt}},
        {"propri", {"local", std::nullopt}},
    };
    for (const auto& [name, expected] : cases) {
        const MoveSource source = move_source(catalog, name);
        EXPECT_EQ(source.tipo, expected.tipo) << name;
        EXPECT_EQ(source.provider, expected.provider) << name;
    }
}

class MoveCommandsTest : public testing::TransferCommandsTest {
  protected:
    MoveCommandsTest() {
        state->attached_storages->with([](auto& attached) { attached["s3:b"] = bucket("b"); });
    }

    testing::Answer move(const std::string& name, const std::string& to = "s3:b",
                         const std::string& space_text = "local") {
        return pages->call("sposta_disco",
                           {{"name", name}, {"space", space_text}, {"destinazione", to}});
    }
    testing::Answer finish(const std::string& name, const std::string& space_text = "local") {
        return pages->call("concludi_spostamento", {{"name", name}, {"space", space_text}});
    }
    bool move_recorded(const std::string& name) {
        for (const auto& entry : catalog())
            if (entry.name == name) return entry.spostamento.has_value();
        return false;
    }
};

TEST_F(MoveCommandsTest, MovesADiskAndFreesItsSource) {
    const DiskId id = create_disk("Foto", {bucket("a")}, 5);
    const std::size_t stored = objects("a", id).size();
    ASSERT_GT(stored, 0u);

    const testing::Answer moved = move("Foto");
    ASSERT_TRUE(moved.ok) << moved.text;
    const auto bytes = nlohmann::json::parse(moved.text).at("byte").get<std::uint64_t>();
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(moved, R"({"copiati":5,"byte":)" + std::to_string(bytes) +
                         R"(,"gia_a_destinazione":0,"non_letti":0,"interrotto":false,)"
                         R"("mancanti":0,"pronto":true,"sorgente_tipo":"byo",)"
                         R"("sorgente_provider":"S3"})")
        << moved.text;
    EXPECT_TRUE(move_recorded("Foto"));
    const auto lines = log_lines("spostamento: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[timing] spostamento: copiati=5 byte=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" gia=0 non_letti=0 mancanti=0 pronto=true")) << lines[0];
    EXPECT_EQ(objects("b", id).size(), stored);

    const testing::Answer again = move("Foto");
    EXPECT_TRUE(again.ok) << again.text;
    EXPECT_EQ(nlohmann::json::parse(again.text).at("gia_a_destinazione"), 5) << again.text;

    const testing::Answer freed = finish("Foto");
    ASSERT_TRUE(freed.ok) << freed.text;
    EXPECT_TRUE(objects("a", id).empty());
    EXPECT_EQ(objects("b", id).size(), stored);
    EXPECT_FALSE(move_recorded("Foto"));
    EXPECT_EQ(catalog().at(0).backends, std::vector<storage::BackendConfig>{bucket("b")});
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(read_file("Foto", "/f" + std::to_string(i)), file_text(i));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(MoveCommandsTest, ADiskInTheSpacesOwnStoreIsLocalWithoutProvider) {
    create_disk("Casa", {}, 2);
    const testing::Answer moved = move("Casa");
    ASSERT_TRUE(moved.ok) << moved.text;
    const auto result = nlohmann::json::parse(moved.text);
    EXPECT_EQ(result.at("sorgente_tipo"), "local");
    EXPECT_TRUE(result.at("sorgente_provider").is_null());
    EXPECT_EQ(result.at("pronto"), true);
}

TEST_F(MoveCommandsTest, RefusalsAnswerTheirTextsAndLeaveNoOperation) {
    const DiskId id = create_disk("Foto", {bucket("a")}, 4);
    const std::vector<std::string> stored = objects("a", id);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<testing::Answer()> act;
        std::string error;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"mounted", [&] { hold_without_drive("Foto"); }, [&] { return move("Foto"); }, kCloseFirst,
         [&] { unmount_all(); }},
        {"mounted, freed", [&] { hold_without_drive("Foto"); }, [&] { return finish("Foto"); },
         kCloseFirst, [&] { unmount_all(); }},
        {"signed out", [&] { state->session.session.local_space.reset(); },
         [&] { return move("Foto"); }, "Non autenticato.",
         [&] { state->session.session.local_space = space; }},
        {"signed out, freed", [&] { state->session.session.local_space.reset(); },
         [&] { return finish("Foto"); }, "Non autenticato.",
         [&] { state->session.session.local_space = space; }},
        {"no cloud account", [&] { state->session.session.cloud.reset(); },
         [&] { return move("Foto", "local", "cloud"); }, "Non connesso a un account Velmora.",
         [&] { cloud.sign_in(*state); }},
        {"unknown provider", [] {}, [&] { return move("Foto", "pending:altro"); },
         user_error_text("err.supporto.sconosciuto", {}, "Storage di destinazione sconosciuto."),
         [] {}},
        {"no such storage", [] {}, [&] { return move("Foto", "s3:nessuno"); },
         "supporto di destinazione sconosciuto", [] {}},
        {"no such disk", [] {}, [&] { return move("Nessuno"); }, "disco non trovato", [] {}},
        {"same storage", [] {}, [&] { return move("Foto", "s3:a"); },
         "il disco è già su quel supporto", [] {}},
        {"job throws", [&] { state->build_private_runtime = testing::runtimes_throwing("guasto"); },
         [&] { return move("Foto"); }, system_error_text("lavoro terminato da un errore: guasto"),
         [&] { state->build_private_runtime = app::build_private_runtime; }},
        {"job throws, session expired",
         [&] {
             state->build_private_runtime = testing::runtimes_throwing("guasto");
             storage::set_session_expired(true);
         },
         [&] { return finish("Foto"); }, kSessionExpired,
         [&] {
             state->build_private_runtime = app::build_private_runtime;
             storage::set_session_expired(false);
         }},
    };
    state->attached_storages->with([](auto& attached) { attached["s3:a"] = bucket("a"); });
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(c.act(), failed(c.error)) << c.what;
        c.undo();
        EXPECT_EQ(pages->call("stato_operazioni"), "[]") << c.what;
        EXPECT_FALSE(move_recorded("Foto")) << c.what;
        EXPECT_EQ(objects("a", id), stored) << c.what;
        EXPECT_TRUE(objects("b", id).empty()) << c.what;
    }
}

TEST_F(MoveCommandsTest, ASourceLackingObjectsIsNotMoved) {
    const DiskId id = create_disk("Foto", {bucket("a")}, 5);
    const std::vector<std::string> stored = objects("a", id);
    ASSERT_GE(stored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(storage::testing::run_task(storages.at("a").memory->remove(stored[i])));
    EXPECT_EQ(move("Foto"), failed(source_incomplete("3")));
    EXPECT_FALSE(move_recorded("Foto"));
    EXPECT_TRUE(objects("b", id).empty());
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(MoveCommandsTest, FreeingWhileTheDestinationLacksObjectsDeletesNothing) {
    const DiskId id = create_disk("Foto", {bucket("a")}, 4);
    ASSERT_TRUE(move("Foto").ok);
    const std::vector<std::string> at_source = objects("a", id);
    const std::vector<std::string> at_destination = objects("b", id);
    ASSERT_GE(at_destination.size(), 2u);
    ASSERT_TRUE(storage::testing::run_task(storages.at("b").memory->remove(at_destination[0])));
    ASSERT_TRUE(storage::testing::run_task(storages.at("b").memory->remove(at_destination[1])));

    EXPECT_EQ(finish("Foto"), failed(destination_incomplete("2")));
    EXPECT_EQ(objects("a", id), at_source);
    EXPECT_EQ(objects("b", id).size(), at_destination.size() - 2);
    EXPECT_TRUE(move_recorded("Foto"));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

TEST_F(MoveCommandsTest, FreeingAMountedDiskDeletesNothing) {
    const DiskId id = create_disk("Foto", {bucket("a")}, 3);
    ASSERT_TRUE(move("Foto").ok);
    const std::vector<std::string> at_source = objects("a", id);
    hold_without_drive("Foto");
    EXPECT_EQ(finish("Foto"), failed(kCloseFirst));
    EXPECT_EQ(objects("a", id), at_source);
    EXPECT_TRUE(move_recorded("Foto"));
}

TEST_F(MoveCommandsTest, OneUnreadBlockLeavesTheMoveNotReady) {
    create_disk("Foto", {bucket("a")}, 1);
    for (const auto read : {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint})
        storages.at("a").faulty->add_fault(
            read, storage::Fault::fail(storage::StorageError::backend("lettura rifiutata")));
    const testing::Answer moved = move("Foto");
    ASSERT_TRUE(moved.ok) << moved.text;
    const auto result = nlohmann::json::parse(moved.text);
    EXPECT_EQ(result.at("non_letti"), 1);
    EXPECT_EQ(result.at("mancanti"), 0);
    EXPECT_EQ(result.at("pronto"), false);
}

// Both entries of a running move show one progress; a pause holds the copy and a stop ends it
// with the move still recorded.
TEST_F(MoveCommandsTest, PauseAndStopReachTheCopy) {
    create_disk("Foto", {bucket("a")}, 140);
    storages.at("b").faulty->add_fault(storage::BackendOperation::PutReturningId,
                                       storage::Fault::delay(std::chrono::milliseconds(40)));
    const int moving = pages->send(
        "sposta_disco", {{"name", "Foto"}, {"space", "local"}, {"destinazione", "s3:b"}});
    ASSERT_TRUE(eventually([&] { return pages->operations().size() == 2; }));
    EXPECT_EQ(pages->call("comando_operazione",
                          {{"name", "Foto"}, {"space", "local"}, {"azione", "pausa"}}),
              "true");

    nlohmann::json paused;
    ASSERT_TRUE(eventually([&] {
        const nlohmann::json before = pages->operations();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        paused = pages->operations();
        return before == paused && paused.size() == 2 && paused[0].at("totale") > 0;
    })) << paused.dump();
    const nlohmann::json& own = paused[0].at("chiave") == "Foto" ? paused[0] : paused[1];
    const nlohmann::json& side = paused[0].at("chiave") == "Foto" ? paused[1] : paused[0];
    EXPECT_EQ(own.at("tipo"), "spostamento");
    EXPECT_EQ(own.at("ruolo"), "sorgente");
    EXPECT_EQ(own.at("interrompibile"), true);
    EXPECT_EQ(side.at("chiave"), std::string("Foto") + "\x01lato");
    EXPECT_EQ(side.at("name"), "Foto");
    EXPECT_EQ(side.at("ruolo"), "destinazione");
    EXPECT_EQ(side.at("provider"), "S3");
    EXPECT_EQ(side.at("interrompibile"), false);
    EXPECT_EQ(side.at("fatti"), own.at("fatti"));
    EXPECT_EQ(side.at("totale"), own.at("totale"));
    EXPECT_LT(own.at("fatti").get<std::uint64_t>(), 140u);

    EXPECT_EQ(pages->call("comando_operazione",
                          {{"name", "Foto"}, {"space", "local"}, {"azione", "ferma"}}),
              "true");
    const testing::Answer stopped = pages->answer(moving);
    ASSERT_TRUE(stopped.ok) << stopped.text;
    const auto result = nlohmann::json::parse(stopped.text);
    EXPECT_EQ(result.at("interrotto"), true);
    EXPECT_EQ(result.at("pronto"), false);
    EXPECT_EQ(result.at("mancanti"), 0);
    EXPECT_TRUE(move_recorded("Foto"));
    EXPECT_EQ(pages->call("stato_operazioni"), "[]");
}

}  // namespace
}  // namespace velmora::commands::move_commands_test
