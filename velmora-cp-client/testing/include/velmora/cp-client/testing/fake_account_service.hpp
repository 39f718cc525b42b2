#pragma once
// FakeAccountService: the account service as the client's tests and benchmarks meet it, a
// real HTTP server on 127.0.0.1 at a free port (over storage's FakeHttpServer), started by the
// object and stopped by its destructor.
//
// It keeps chunks ("/v1/chunk", "/v1/chunks"), versioned blobs ("/v1/blob", "/v1/blobs",
// "/v1/history": each put_checkpoint adds a version with the next stamp; get_at reads a
// version back), the session tokens it issued, and the accounts that registered, which sign in
// with OPAQUE (fake_sign_in.hpp, reached through sign_in()). A store request without a valid
// "Authorization: Bearer" token, and any request with an unknown token, is answered 401. A
// missing chunk or blob is 404 on GET and DELETE. Listings are in key order. The two-step
// verification routes with their WebAuthn relying party (mfa()) and the update check and
// promotions routes (promotions()) have their own files. Every other path (but the sign-in's)
// is answered 200 with "{}", so endpoint calls can be checked against the recorded requests.
// "/v1/verify/status" (token) answers the verified mark set with set_email_verified (false at
// first), "/v1/verify/request" (token) answers "{}" and "/v1/verify/confirm" (token) accepts
// {"code"} equal to the one set with set_verification_code (none at first; a wrong one is 400)
// and marks the address verified. A sign-in's second factor that ends with a device secret makes
// that secret the trust of the ticket's account (fake_sign_in.hpp) and lists the computer, by
// the name it sent, among the trusted ones (fake_mfa_routes.hpp), until it is revoked there;
// under the policy "Mai" no device secret spares a sign-in its second factor. A session token
// given for a device secret (a sign-in that sent a trusted one, or a second factor that handed one
// out, or issue_token_of_device) makes "/v1/mfa/devices" mark that computer "corrente".
// set_latency delays every reply by the same time, on top of a scripted delay.
// The password change ("/v1/password/start", "/v1/password/finish") takes a valid token too,
// and replaces the OPAQUE record of the e-mail it names.
//
// Faults are scripted per route (method and path, optionally one key): the matching reply
// takes the fault's status, reason phrase, body, "x-session-expires" value, delay, or a body
// cut short or stalled after the head, or is never sent. A fault holds until clear_faults.
//
// One request can be held on its way in (hold): it waits, neither served nor answered, until
// the test lets it go, with its work done or not; either way no answer is sent, as for a client
// that went away while it waited. When the service stops, a request still held is dropped and
// a hold not yet met is given up.
//
// All members may be called from any thread while the server runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/cp-client/testing/fake_mfa_routes.hpp>
#include <velmora/cp-client/testing/fake_promotion_routes.hpp>
#include <velmora/cp-client/testing/fake_sign_in.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::cp_client::testing {

struct RouteFault {
    std::string method = {};              // "GET", "PUT", ...
    std::string path = {};                // "/v1/chunk"
    std::optional<std::string> key = {};  // only requests for this "key" value; any when absent
    std::optional<unsigned> status = {};  // in place of the route's own status
    std::string reason = {};              // "" for the standard phrase
    std::optional<std::string> body = {};
    std::optional<std::string> session_expires = {};
    std::chrono::milliseconds delay{0};
    bool cut_body = false;
    bool stall_body = false;
    bool drop_reply = false;  // the route does its work, then no answer is sent
};

// The request to hold: the one after `let_through` others of the same method and path whose
// "key" ends with `key_suffix`.
struct RequestHold {
    std::string method;
    std::string path;
    std::string key_suffix;
    unsigned let_through = 0;
};

class FakeAccountService {
  public:
    // At `port` on 127.0.0.1, 0 for a free one; a port in use throws.
    explicit FakeAccountService(unsigned short port = 0);
    ~FakeAccountService();

    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    [[nodiscard]] std::string base_url() const;  // "http://127.0.0.1:<port>", no final "/"

    [[nodiscard]] std::string issue_token();
    // A token of a session signed in by the computer that holds `secret`.
    [[nodiscard]] std::string issue_token_of_device(const std::string& secret);
    [[nodiscard]] FakeSignIn& sign_in() { return sign_in_; }
    void revoke_tokens();

    void set_latency(std::chrono::milliseconds latency);
    void set_email_verified(bool verified);
    void set_verification_code(std::string code);

    void script(RouteFault fault);
    void clear_faults();

    // Holds the request `hold` names, in place of any hold not yet met.
    void hold(RequestHold hold);
    // Whether the held request has come within `wait`.
    [[nodiscard]] bool wait_until_held(std::chrono::milliseconds wait);
    // The held request goes unanswered: served first when `applied`, as one that landed before
    // its client went away, or left undone.
    void let_go(bool applied);

    // What the service holds, for checks and for seeding large layouts without requests.
    void put_chunk(std::string key, std::string content);
    [[nodiscard]] std::optional<std::string> chunk(const std::string& key) const;
    [[nodiscard]] std::size_t chunk_count() const;
    [[nodiscard]] std::optional<std::string> blob(const std::string& key) const;

    [[nodiscard]] std::vector<storage::testing::FakeRequest> requests() const;

    [[nodiscard]] FakeMfaRoutes& mfa() { return mfa_; }
    [[nodiscard]] FakePromotionRoutes& promotions() { return promotions_; }

  private:
    struct Version {
        std::uint64_t stamp = 0;  // 0: not a checkpoint
        std::string content;
    };
    struct Query;

    enum class HoldStage : std::uint8_t { None, Armed, Held, Applied, Dropped };

    storage::testing::FakeReply answer(const storage::testing::FakeRequest& request);
    // For the held request, once it is let go: whether it is served; nothing for any other.
    std::optional<bool> held_and_let_go(const std::string& method, std::string_view path,
                                        const Query& query);
    storage::testing::FakeReply scripted_answer(const storage::testing::FakeRequest& request);
    storage::testing::FakeReply serve_verify(const storage::testing::FakeRequest& request,
                                             std::string_view path);
    void trust_device_of_sign_in(const std::string& request_body,
                                 const storage::testing::FakeReply& reply);
    void note_device_of_sign_in(const std::string& request_body,
                                const storage::testing::FakeReply& reply);
    void mark_current_device(const storage::testing::FakeRequest& request,
                             storage::testing::FakeReply& reply) const;
    storage::testing::FakeReply serve_route(const storage::testing::FakeRequest& request,
                                            std::string_view path, const Query& query);
    storage::testing::FakeReply serve_chunk(const std::string& method, const Query& query,
                                            const std::string& body);
    storage::testing::FakeReply serve_blob(const std::string& method, const Query& query,
                                           const std::string& body);
    storage::testing::FakeReply serve_history(const Query& query) const;
    [[nodiscard]] bool token_accepted(const storage::testing::FakeRequest& request,
                                      bool required) const;
    [[nodiscard]] const RouteFault* fault_for(const std::string& method, std::string_view path,
                                              const Query& query) const;

    mutable std::mutex mutex_;
    std::set<std::string> tokens_;                       // guarded by mutex_
    std::map<std::string, std::string> token_devices_;   // token → its device secret; mutex_
    std::map<std::string, std::string> chunks_;          // guarded by mutex_
    std::map<std::string, std::vector<Version>> blobs_;  // guarded by mutex_
    std::uint64_t next_stamp_ = 1'700'000'000;           // guarded by mutex_
    std::uint64_t next_token_ = 1;                       // guarded by mutex_
    std::vector<RouteFault> faults_;                     // guarded by mutex_
    std::chrono::milliseconds latency_{0};               // guarded by mutex_
    bool email_verified_ = false;                        // guarded by mutex_
    std::optional<std::string> verification_code_;       // guarded by mutex_
    RequestHold hold_;                                   // guarded by mutex_
    HoldStage hold_stage_ = HoldStage::None;             // guarded by mutex_
    std::condition_variable hold_changed_;
    FakeSignIn sign_in_{[this] { return issue_token(); },
                        [this] { return mfa_.politica() != "Mai"; }};
    FakeMfaRoutes mfa_{
        [this] { return issue_token(); },
        [this](const std::string& secret) { sign_in_.forget_device_secret(secret); }};
    FakePromotionRoutes promotions_;
    storage::testing::FakeHttpServer server_;  // last: stops before the state goes
};

}  // namespace velmora::cp_client::testing
