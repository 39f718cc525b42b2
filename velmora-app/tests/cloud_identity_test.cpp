/*
 * Drives cloud sign-in from one or two test computers against the fixture's scripted service,
 * online, offline and with injected faults. A test calls sign_in, then checks what it left in the
 * session, in the blobs and request counts of service_, and in the cache folders and timing log on
 * disk. This state carries over between sign-ins within a test, so call order matters: the first
 * online sign-in creates the account and cache that later ones rely on. Request counts are running
 * totals, so they are compared with an earlier count or with a total that must not grow.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/same_password.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "cloud_identity_fixture.hpp"

namespace velmora::app::cloud_identity_test {
namespace {

using cp_client::testing::RouteFault;
using storage::testing::run_task;
using testing::add_disk;
using testing::closed_base_url;
using testing::CloudIdentityFixture;
using testing::Computer;
using testing::disk_entry;

constexpr std::string_view kEmail = "ada@example.com";
// Most tests use this both as the computer's local password and as the cloud password; where the
// two must differ, the test spells out another one.
constexpr std::string_view kPassword = "la-password";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Cuts from "establish." up to the next space, so "[timing] establish.total ms=7 (...)" gives
// "establish.total". With no space after it, the subtraction yields a huge count and substr stops
// at the end of the line.
std::vector<std::string> timing_names(const std::string& log) {
    std::vector<std::string> names;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find("establish.");
        if (start != std::string::npos)
            names.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return names;
}

// The sign-in's timing lines as written, each a whole line of the log.
std::vector<std::string> timing_lines(const std::string& log) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (contains(line, "establish.")) found.push_back(line);
    return found;
}

// Each line has its form, and the elapsed times never go back: all count from the same start.
void expect_online_timing_lines(const std::string& log) {
    // The array order is the required order of the log lines. regex_match must cover the whole
    // line, so extra text before or after a form fails too.
    const std::regex forms[] = {
        std::regex(R"(\[timing\] establish\.cp_login ms=(\d+) )"
                   R"(\(login/register control-plane, online=true\))"),
        std::regex(R"(\[timing\] establish\.identity ms=(\d+) )"
                   R"(\(account_exists \+ core_login cloud Argon2id \+ escrow\))"),
        std::regex(R"(\[timing\] establish\.extras ms=(\d+) \([^()]+\))"),
        std::regex(R"(\[timing\] establish\.catalog ms=(\d+) \(load_catalog cloud\))"),
        std::regex(R"(\[timing\] establish\.total ms=(\d+) \(reaper cloud \+ prune inclusi\))"),
    };
    const std::vector<std::string> lines = timing_lines(log);
    // The loop below indexes forms by line number, so a different count has to stop the helper
    // here.
    ASSERT_EQ(lines.size(), std::size(forms)) << log;
    unsigned long previous = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, forms[i])) << lines[i];
        const unsigned long ms = std::stoul(match[1].str());
        // Equal times pass, since fast steps can fall in the same millisecond: 3, 10, 10 is
        // accepted, 3, 10, 9 is not.
        EXPECT_GE(ms, previous) << lines[i];
        previous = ms;
    }
}

// A registration answer whose "response" holds `size` bytes.
std::string registration_response(std::size_t size) {
    std::string body = R"({"response":[)";
    // The comma goes before each element but the first: size 3 gives {"response":[7,7,7]} and size
    // 0 an empty array.
    for (std::size_t i = 0; i < size; ++i) body += i == 0 ? "7" : ",7";
    return body + "]}";
}

class CloudIdentity : public CloudIdentityFixture {};

// Two sign-ins on one computer: the first must register, write the records and ask for the
// verification mail, and the second must repeat none of that. The steps are also checked through
// the timing log.
TEST_F(CloudIdentity, ANewAccountGetsTheLocalRecordAndTheSessionGoesOnline) {
    Computer first = computer("primo", kPassword);
    const auto signed_in = sign_in(first, kEmail, kPassword);
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_FALSE(*signed_in);

    ASSERT_TRUE(first.session.cloud);
    EXPECT_TRUE(first.session.cloud->online);
    EXPECT_EQ(first.session.cloud->email, kEmail);
    ASSERT_TRUE(first.session.cloud->client);
    // On a computer that signs in with a new account, the cloud space and the local user share one
    // key, compared here byte by byte.
    EXPECT_TRUE(std::ranges::equal(first.session.cloud->space->master_key()->view(),
                                   first.session.user_key->view()));
    EXPECT_EQ(requests_to("/v1/register/start"), 1U);
    EXPECT_EQ(service_.blob("account"), service_.blob("account.bak"));
    ASSERT_TRUE(service_.blob("identity"));
    EXPECT_EQ(service_.blob("identity")->size(), 136U);
    // The address is not verified yet, so the status query is followed by one request for a mail.
    // Once set_email_verified(true) is called below, the second sign-in must leave the request
    // count at 1.
    EXPECT_EQ(requests_to("/v1/verify/status"), 1U);
    EXPECT_EQ(requests_to("/v1/verify/request"), 1U);
    EXPECT_EQ(
        timing_names(log_text()),
        (std::vector<std::string>{"establish.cp_login", "establish.identity", "establish.extras",
                                  "establish.catalog", "establish.total"}));
    EXPECT_TRUE(contains(log_text(), "(login/register control-plane, online=true)"));
    expect_online_timing_lines(log_text());

    // The next sign-in finds the account: no registration, no second identity, no mail.
    service_.set_email_verified(true);
    const auto again = sign_in(first, kEmail, kPassword);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(requests_to("/v1/register/start"), 1U);
    EXPECT_EQ(requests_to("/v1/verify/request"), 1U);
    EXPECT_EQ(service_.blob("account"), service_.blob("account.bak"));
}

// Registration is tried with the computer's own local password and not with a different one. The
// table pairs each refusal with the expected attempt at /v1/register/start and the text the error
// must contain.
TEST_F(CloudIdentity, RefusedSignInsRegisterOnlyWithTheLocalPassword) {
    // Takes kEmail with a password that differs from the other computer's, so that the "account
    // exists" case below fails at login and then collides when it tries to register.
    Computer owner = computer("proprietario", "quella-del-cloud");
    ASSERT_TRUE(sign_in(owner, kEmail, "quella-del-cloud"));

    Computer other = computer("altro", kPassword);
    service_.sign_in().set_policy("e@example.com",
                                  {.answer = cp_client::testing::FinishAnswer::Ticket});
    const struct {
        const char* what;
        std::string email;
        std::string password;
        // When empty, the service gives its normal answer; the refusal then comes from the
        // account's state or from the password.
        std::optional<RouteFault> fault;
        bool registers;
        // Matched as a substring of the error. In the table, "\x01" stands in a literal of its own
        // because a hex escape takes in all hex digits after it, and the "e" of "err" would become
        // part of the number.
        std::string error_part;
    } cases[] = {
        {"foreign password",
         std::string(kEmail),
         "nessuna delle due",
         {},
         false,
         std::string(kSamePasswordText)},
        {"account exists",
         std::string(kEmail),
         std::string(kPassword),
         {},
         true,
         "\x01"
         "err.cloud.pw_errata\x01"
         "Password del cloud non corretta."},
        {"service error at sign-in", "b@example.com", std::string(kPassword),
         RouteFault{.method = "POST", .path = "/v1/login/start", .status = 503}, false,
         "err.account.connessione"},
        {"rate limited at sign-in", "c@example.com", std::string(kPassword),
         RouteFault{.method = "POST", .path = "/v1/login/start", .status = 429}, false,
         "err.account.connessione"},
        {"unreadable sign-in answer", "f@example.com", std::string(kPassword),
         RouteFault{
             .method = "POST", .path = "/v1/login/start", .status = 200, .body = "non è JSON"},
         false, "err.account.connessione"},
        {"malformed KE2", "g@example.com", std::string(kPassword),
         RouteFault{.method = "POST",
                    .path = "/v1/login/start",
                    .status = 200,
                    .body = R"({"login_id":"x","response":[1,2,3]})"},
         false, "err.account.connessione"},
        {"63-byte registration response", "d@example.com", std::string(kPassword),
         RouteFault{
             .method = "POST", .path = "/v1/register/start", .body = registration_response(63)},
         true, "err.account.connessione"},
        {"second factor on a new account",
         "e@example.com",
         std::string(kPassword),
         {},
         true,
         "err.mfa.inatteso"},
    };
    for (const auto& c : cases) {
        // A fault left from the previous case would otherwise still be scripted and could decide
        // this one's outcome.
        service_.clear_faults();
        if (c.fault) service_.script(*c.fault);
        // The total already includes the owner's registration and those of earlier cases, so the
        // check below uses the difference.
        const auto before = requests_to("/v1/register/start");
        const auto result = sign_in(other, c.email, c.password);
        ASSERT_FALSE(result) << c.what;
        EXPECT_TRUE(contains(result.error(), c.error_part)) << c.what << ": " << result.error();
        EXPECT_EQ(requests_to("/v1/register/start") - before, c.registers ? 1U : 0U) << c.what;
        // The same computer runs through all cases, so this also shows that no refusal leaves a
        // half-built cloud session for the next case.
        EXPECT_FALSE(other.session.cloud) << c.what;
    }
    // The refused registrations stopped before their finish: the 409 and the new account's.
    EXPECT_EQ(requests_to("/v1/register/finish"), 3U);
    EXPECT_FALSE(service_.sign_in().has_account("d@example.com"));
    EXPECT_TRUE(service_.sign_in().has_account("e@example.com"));
}

// Offline sign-in depends on a cache left by an earlier online one. The test shows the refusal
// without a cache, then fills the cache from a second computer whose local key differs from the
// account's, and reopens it with the service out of reach.
TEST_F(CloudIdentity, OfflineTheCachedSpaceOpensUnderTheAccountsOwnKey) {
    Computer first = computer("primo", kPassword);
    const auto no_cache = sign_in(first, kEmail, kPassword, closed_base_url());
    EXPECT_EQ(no_cache, std::unexpected(std::string(
                            "Offline e nessuna cache locale per questo account: connettiti almeno "
                            "una volta online.")));
    ASSERT_TRUE(sign_in(first, kEmail, kPassword));

    // Another computer with a disk of its own keeps its key; the cloud space uses the account's.
    Computer second = computer("secondo", kPassword);
    // Having a local disk is what makes this computer keep its own key; without one it would adopt
    // the account's, as the next test shows.
    add_disk(*second.session.local_space, disk_entry(9, "Locale"));
    const auto local_key = second.session.user_key;
    const auto kept = sign_in(second, kEmail, kPassword);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(*kept);
    EXPECT_EQ(second.session.user_key, local_key);
    EXPECT_TRUE(std::ranges::equal(second.session.cloud->space->master_key()->view(),
                                   first.session.user_key->view()));
    // Added while online, this entry has to reach the local cache too, because the offline sign-in
    // below must find it there.
    add_disk(*second.session.cloud->space, disk_entry(1, "Nel cloud"));

    // Drops the lines of the online sign-ins, so that the timing check at the end sees just the
    // offline one.
    std::filesystem::remove(log_path());
    const auto offline = sign_in(second, kEmail, kPassword, closed_base_url());
    ASSERT_TRUE(offline) << offline.error();
    ASSERT_TRUE(second.session.cloud);
    EXPECT_FALSE(second.session.cloud->online);
    // Offline, the session still gets a cloud slot with a usable space, but no client; code that
    // uses the client has to test for it first.
    EXPECT_FALSE(second.session.cloud->client);
    // Reading the entry back shows that the cached catalog was opened with the account's key,
    // although the computer's user key is a different one.
    const auto catalog = run_task(state::load_disk_catalog(second.session.cloud->space->records()));
    ASSERT_TRUE(catalog) << catalog.error().message();
    ASSERT_EQ(catalog->size(), 1U);
    EXPECT_EQ(catalog->front().name, "Nel cloud");
    // Without the service, the identity, extras and catalog steps write no timing line; the first
    // and last lines remain.
    EXPECT_EQ(timing_names(log_text()),
              (std::vector<std::string>{"establish.cp_login", "establish.total"}));
    EXPECT_TRUE(contains(log_text(), "online=false"));
}

// Stops a sign-in midway and checks that the adopted key is already complete in the session, the
// local space and the stored account. If these were updated after the network steps, an abandoned
// call could leave them disagreeing.
TEST_F(CloudIdentity, AComputerWithoutDisksAdoptsTheAccountAndAnAbandonedCallKeepsIt) {
    Computer first = computer("primo", kPassword);
    ASSERT_TRUE(sign_in(first, kEmail, kPassword));

    Computer second = computer("secondo", kPassword);
    // The long delay holds the sign-in at the verification query, a point after the key has been
    // adopted but before the cloud slot is filled.
    service_.script(
        {.method = "GET", .path = "/v1/verify/status", .delay = std::chrono::seconds(3)});
    // This test starts establish_cloud_identity itself instead of going through sign_in, so it has
    // to point the variable at the second computer's folder.
    env_.set("LOCALAPPDATA", second.data.string());
    CloudIdentityOptions options{.blocking_pool = blocking_.get_executor(),
                                 .opaque = {.ksf = cp_client::identity_ksf}};
    // A named string lives until after the join, whereas a temporary would be gone once co_spawn
    // returns, with the coroutine still running.
    const std::string base_url = service_.base_url();
    // The first computer's sign-in has already asked for the status, so the wait below looks for a
    // change from this count, not from zero.
    const std::size_t asked = requests_to("/v1/verify/status");
    auto abandoned = boost::asio::co_spawn(
        runtime_,
        establish_cloud_identity(second.session, base_url, kEmail, kPassword, std::move(options)),
        boost::asio::use_future);
    while (requests_to("/v1/verify/status") == asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // stop() abandons the suspended coroutine, where join() alone would wait for its work to end.
    // After the join no runtime thread touches the session, so it can be read without a lock.
    runtime_.stop();
    runtime_.join();

    EXPECT_TRUE(
        std::ranges::equal(second.session.user_key->view(), first.session.user_key->view()));
    EXPECT_TRUE(std::ranges::equal(second.session.local_space->master_key()->view(),
                                   first.session.user_key->view()));
    EXPECT_FALSE(second.session.cloud);
    // Unlocking from the store shows that the adoption was written down and not just held in
    // memory, and that the local password still opens it.
    const auto unlocked = run_task(state::unlock_account(second.session.local_store, kPassword));
    ASSERT_TRUE(unlocked);
    EXPECT_TRUE(std::ranges::equal(unlocked->view(), first.session.user_key->view()));
}

// Two checks on one account. First, a sign-in clears the cache's disks folder of an unlisted
// folder that holds no files, leaving everything else; then a catalog sealed under another key
// makes the sign-in fail without touching the current cloud session.
TEST_F(CloudIdentity, AForeignCatalogIsRefusedAndTheCacheKeepsWhatIsStillNeeded) {
    Computer first = computer("primo", kPassword);
    ASSERT_TRUE(sign_in(first, kEmail, kPassword));
    const state::DiskEntry listed = disk_entry(1, "Nel cloud");
    add_disk(*first.session.cloud->space, listed);

    const auto disks = cloud_cache_dir(kEmail) / "disks";
    // This folder is absent from the catalog and contains just an empty subfolder, which does not
    // count as content, so it is the one entry expected to go.
    const std::string unlisted(32, 'f');
    std::filesystem::create_directories(disks / state::disk_id_text(listed.id));
    std::filesystem::create_directories(disks / unlisted / "chunks");
    std::filesystem::create_directories(disks / std::string(32, 'e'));
    // Also unlisted, but it holds a file, even if an empty one, and that is enough for the folder
    // to be kept.
    ASSERT_FALSE(storage::write_file(disks / std::string(32, 'e') / "unpublished", {}));
    ASSERT_FALSE(storage::write_file(disks / std::string(32, 'd'), {}));
    const auto outside = folder_.path() / "fuori";
    std::filesystem::create_directories(outside / "dentro");
    // A link must be neither removed nor followed: the folder it points to lies outside the cache,
    // and its empty subfolder would look like something to clear.
    std::filesystem::create_directory_symlink(outside, disks / std::string(32, 'c'));

    // A failed status query must not fail the sign-in, and since it does not say that the address
    // is unverified, no mail may be requested either.
    service_.script({.method = "GET", .path = "/v1/verify/status", .status = 500});
    const auto requests_before = requests_to("/v1/verify/request");
    const auto again = sign_in(first, kEmail, kPassword);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(requests_to("/v1/verify/request"), requests_before);
    EXPECT_TRUE(std::filesystem::exists(disks / state::disk_id_text(listed.id)));
    EXPECT_FALSE(std::filesystem::exists(disks / unlisted));
    EXPECT_TRUE(std::filesystem::exists(disks / std::string(32, 'e') / "unpublished"));
    EXPECT_TRUE(std::filesystem::is_regular_file(disks / std::string(32, 'd')));
    EXPECT_TRUE(std::filesystem::is_symlink(disks / std::string(32, 'c')));
    EXPECT_TRUE(std::filesystem::exists(outside / "dentro"));

    // A catalog sealed under another key on the service: refused, the cloud slot stays.
    const auto previous = first.session.cloud->space;
    crypto::SymKey other{};
    other.fill(9);
    auto foreign_store =
        cp_client::cp_client_new(service_.base_url(), crypto::LockedText(service_.issue_token()));
    auto foreign = engine::new_space(std::make_shared<const crypto::LockedKey>(other),
                                     foreign_store, std::make_shared<storage::MemoryBackend>("m"));
    // The account's own catalog is removed first, so that add_disk starts a new one under the
    // foreign key instead of meeting one sealed under the account's.
    ASSERT_TRUE(run_task(foreign_store->remove("catalog")));
    add_disk(*foreign, disk_entry(2, "Altrui"));
    const auto refused = sign_in(first, kEmail, kPassword);
    EXPECT_EQ(refused, std::unexpected(std::string(kForeignCloudKeyText)));
    EXPECT_EQ(first.session.cloud->space, previous);
}

// Separates two clean-ups: folders of disks missing from the catalog go at every sign-in, while
// expired trash leaves the catalog online only. The offline sign-in comes first, to show that the
// expired disk and its folders outlive it.
TEST_F(CloudIdentity, OnlineTheExpiredTrashIsPurgedAndOrphanFoldersGoEveryTime) {
    Computer first = computer("primo", kPassword);
    ASSERT_TRUE(sign_in(first, kEmail, kPassword));
    state::DiskEntry expired = disk_entry(3, "Scaduto");
    // A deletion time this close to zero lies far enough in the past to count as expired.
    expired.deleted_at = 1;
    add_disk(*first.session.cloud->space, disk_entry(1, "Attivo"));
    add_disk(*first.session.cloud->space, expired);

    const auto cache = cloud_cache_dir(kEmail);
    const std::string orphan(32, 'a');
    const auto folder_of = [&](std::string_view root, const state::DiskEntry& entry) {
        return cache / root / state::disk_id_text(entry.id);
    };
    for (const char* root : {"chunks", "pending"}) {
        std::filesystem::create_directories(cache / root / orphan);
        std::filesystem::create_directories(folder_of(root, expired));
    }
    // A failed load becomes an empty list, which then fails the comparisons below, as both expect
    // at least one entry.
    const auto catalog_of = [](const engine::Space& space) {
        return run_task(state::load_disk_catalog(space.records()))
            .value_or(std::vector<state::DiskEntry>{});
    };
    const std::vector<state::DiskEntry> both = catalog_of(*first.session.cloud->space);
    ASSERT_EQ(both.size(), 2U);

    // Offline: the trash stays as it is, orphans still go.
    ASSERT_TRUE(sign_in(first, kEmail, kPassword, closed_base_url()));
    EXPECT_EQ(catalog_of(*first.session.cloud->space), both);
    for (const char* root : {"chunks", "pending"}) {
        EXPECT_FALSE(std::filesystem::exists(cache / root / orphan)) << root;
        // The expired disk is still listed offline, so its folders are not orphans yet.
        EXPECT_TRUE(std::filesystem::exists(folder_of(root, expired))) << root;
    }

    ASSERT_TRUE(sign_in(first, kEmail, kPassword));
    // "Attivo" was added first and is therefore the front entry, the one that must survive the
    // purge.
    EXPECT_EQ(catalog_of(*first.session.cloud->space),
              (std::vector<state::DiskEntry>{both.front()}));
    for (const char* root : {"chunks", "pending"})
        EXPECT_FALSE(std::filesystem::exists(folder_of(root, expired))) << root;
}

// A catalog that cannot be read must not be taken for an empty one, or every cached folder would
// look orphaned and be deleted. Both listed and unlisted folders must stay under all three roots,
// while the sign-in itself still succeeds.
TEST_F(CloudIdentity, ACatalogThatDoesNotLoadRemovesNoFolder) {
    Computer first = computer("primo", kPassword);
    ASSERT_TRUE(sign_in(first, kEmail, kPassword));
    const state::DiskEntry listed = disk_entry(1, "Nel cloud");
    add_disk(*first.session.cloud->space, listed);
    const auto cache = cloud_cache_dir(kEmail);
    std::vector<std::filesystem::path> folders;
    for (const char* root : {"chunks", "pending", "disks"}) {
        folders.push_back(cache / root / state::disk_id_text(listed.id));
        folders.push_back(cache / root / std::string(32, 'a'));
    }
    for (const auto& folder : folders) std::filesystem::create_directories(folder);

    service_.script({.method = "GET", .path = "/v1/blob", .key = "catalog", .status = 500});
    const auto signed_in = sign_in(first, kEmail, kPassword);
    ASSERT_TRUE(signed_in) << signed_in.error();
    for (const auto& folder : folders) EXPECT_TRUE(std::filesystem::exists(folder)) << folder;
}

// Writing or reading the "identity" blob may go wrong without stopping the sign-in. The first half
// makes the write fail; the second puts an unreadable record in place and checks that it is not
// overwritten.
TEST_F(CloudIdentity, TheIdentityRecordNeverFailsTheSignIn) {
    Computer first = computer("primo", kPassword);
    service_.script({.method = "PUT", .path = "/v1/blob", .key = "identity", .status = 500});
    const auto refused = sign_in(first, kEmail, kPassword);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_TRUE(first.session.cloud->online);
    EXPECT_FALSE(service_.blob("identity"));
    EXPECT_TRUE(service_.blob("account"));

    // A record that does not decode is left as it is.
    service_.clear_faults();
    // Ten bytes, against the 136 of a record written by a normal sign-in, so it cannot decode.
    const std::vector<std::uint8_t> short_record(10, 7);
    const auto store =
        cp_client::cp_client_new(service_.base_url(), crypto::LockedText(service_.issue_token()));
    ASSERT_TRUE(run_task(store->put("identity", short_record)));
    const auto kept = sign_in(first, kEmail, kPassword);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(service_.blob("identity"), std::string(10, '\x07'));
}

}  // namespace
}  // namespace velmora::app::cloud_identity_test
