/*
 * Answers the /v1/mfa/ requests of a fake server from memory: passkeys, trusted devices, the
 * policy and assertions. A request passes serve, which checks the path prefix and the
 * authorization header, then route, which picks the branch; finishing an assertion goes to a
 * method with its own locking. WebAuthn checks are left to the relying party member, whose start
 * calls store the challenge that the finish calls consume, so a start must come first. One mutex
 * guards the policy, the devices, the step-up flags and the relying party.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <velmora/cp-client/testing/fake_mfa_routes.hpp>

#include "json_reply.hpp"

namespace velmora::cp_client::testing {

using nlohmann::json;
using storage::testing::FakeReply;
using storage::testing::FakeRequest;

namespace {

// The spellings a policy change accepts, matched exactly. "Sempre" and "Mai" have no length in
// trust_length, so devices trusted under them get no expiry.
constexpr std::array<std::string_view, 5> kPolicies = {"Sempre", "Mensile", "Settimanale",
                                                       "Giornaliera", "Mai"};

FakeReply refused(unsigned status, std::string why) {
    return FakeReply{status, {}, std::move(why)};
}

// The two assertion paths are exempt because a user in the middle of signing in has no token yet.
// For the finish, the presence of a token then decides between a step-up and a new session.
bool token_route(std::string_view path) {
    return path != "/v1/mfa/assert/start" && path != "/v1/mfa/assert/finish";
}

std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// How long a computer stays trusted under a policy that asks again after a while.
std::optional<std::uint64_t> trust_length(std::string_view politica) {
    constexpr std::uint64_t kDay = 24 * 60 * 60;
    // Lengths are in seconds, to match unix_now: a day is 86400 and a week 604800.
    if (politica == "Giornaliera") return kDay;
    if (politica == "Settimanale") return 7 * kDay;
    if (politica == "Mensile") return 30 * kDay;
    // Empty means that the trust has no end, not that it has zero length; trust_device then stores
    // no expiry and the device list shows null.
    return std::nullopt;
}

}  // namespace

// A finished sign-in calls issue_token without testing it, so it must hold a callable.
// forget_secret may be empty, since it is tested before use.
FakeMfaRoutes::FakeMfaRoutes(std::function<std::string()> issue_token,
                             std::function<void(const std::string&)> forget_secret)
    : issue_token_(std::move(issue_token)),
      forget_secret_(std::move(forget_secret)),
      relying_party_("velmora.example", "https://velmora.example/") {}

void FakeMfaRoutes::set_relying_party(std::string rp_id, std::string origin) {
    const std::lock_guard lock(mutex_);
    // The whole object is replaced, so registered passkeys and pending challenges go with it. Set
    // the relying party before registering anything.
    relying_party_ = FakeRelyingParty(std::move(rp_id), std::move(origin));
}

void FakeMfaRoutes::require_step_up(bool required) {
    const std::lock_guard lock(mutex_);
    step_up_required_ = required;
    // Cleared on each call, even when the requirement does not change, so an assertion made
    // earlier no longer counts.
    stepped_up_ = false;
}

std::vector<StoredPasskey> FakeMfaRoutes::passkeys() const {
    const std::lock_guard lock(mutex_);
    return relying_party_.passkeys();
}

std::string FakeMfaRoutes::politica() const {
    const std::lock_guard lock(mutex_);
    return politica_;
}

void FakeMfaRoutes::add_device(FakeDevice device) {
    const std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void FakeMfaRoutes::trust_device(std::string nome, std::string secret) {
    const std::uint64_t now = unix_now();
    const std::lock_guard lock(mutex_);
    // The policy is read once, when the device is added, so a later policy change leaves this
    // expiry as it is. Under "Giornaliera" a device added at 1000 expires at 87400.
    const std::optional<std::uint64_t> length = trust_length(politica_);
    devices_.push_back({"dispositivo-" + std::to_string(next_device_++), std::move(nome), now,
                        length ? std::optional(now + *length) : std::nullopt, std::move(secret)});
}

std::vector<FakeDevice> FakeMfaRoutes::devices() const {
    const std::lock_guard lock(mutex_);
    return devices_;
}

// Gives nullopt only for paths outside the prefix, so that another handler can take them. Inside
// the prefix there is a reply for each request, with 404 for an unknown path or method.
std::optional<FakeReply> FakeMfaRoutes::serve(const FakeRequest& request, std::string_view path,
                                              const std::map<std::string, std::string>& query) {
    if (!path.starts_with("/v1/mfa/")) return std::nullopt;
    const bool with_token = request.headers.contains("authorization");
    if (token_route(path) && !with_token) return refused(401, "sessione mancante");
    // Covers parse errors, missing keys and values of the wrong type alike, so the branches in
    // route can use at() and get() without checks of their own.
    try {
        return route(request, path, query, with_token);
    } catch (const json::exception& error) {
        return refused(400, error.what());  // a body of the wrong shape
    }
}

FakeReply FakeMfaRoutes::route(const FakeRequest& request, std::string_view path,
                               const std::map<std::string, std::string>& query, bool with_token) {
    const std::string& method = request.method;
    // Must stay ahead of the lock below: finish_assertion locks mutex_ itself, and a std::mutex
    // cannot be locked twice by one thread.
    if (path == "/v1/mfa/assert/finish" && method == "POST") {
        return finish_assertion(request, with_token);
    }
    const std::lock_guard lock(mutex_);
    if (path == "/v1/mfa/passkey/register/start" && method == "POST") {
        return json_reply({{"sfida", relying_party_.creation_options()}});
    }
    if (path == "/v1/mfa/passkey/register/finish" && method == "POST") {
        const json body = json::parse(request.body);
        // Both at() calls run before the relying party is entered, so a body without these keys
        // fails with 400 and leaves the pending challenge usable.
        auto finished = relying_party_.finish_registration(body.at("credenziale"),
                                                           body.at("nome").get<std::string>());
        if (!finished) return refused(400, finished.error());
        return FakeReply{204, {}, ""};
    }
    if (path == "/v1/mfa/assert/start" && method == "POST") {
        const json body = json::parse(request.body);
        // A null ticket comes from a user who is already signed in, and the reply carries
        // "step-up" in its place. Another ticket is echoed without being looked up; a body without
        // the key ends as 400.
        const json ticket = body.at("ticket").is_null() ? json("step-up") : body.at("ticket");
        return json_reply({{"ticket", ticket}, {"sfida", relying_party_.request_options()}});
    }
    if (path == "/v1/mfa/passkeys" && method == "GET") {
        json list = json::array();
        for (const StoredPasskey& passkey : relying_party_.passkeys()) {
            list.push_back(
                {{"id", passkey.id}, {"nome", passkey.nome}, {"creata", passkey.creata}});
        }
        return json_reply({{"passkey", list}, {"politica", politica_}});
    }
    if (path == "/v1/mfa/devices" && method == "GET") {
        json list = json::array();
        for (const FakeDevice& device : devices_) {
            list.push_back({{"id", device.id},
                            {"nome", device.nome},
                            {"creato", device.creato},
                            {"scade", device.scade ? json(*device.scade) : json(nullptr)}});
        }
        return json_reply({{"dispositivi", list}});
    }
    if (path == "/v1/mfa/device" && method == "DELETE") {
        const auto id = query.find("id");
        const auto found = std::ranges::find_if(devices_, [&](const FakeDevice& device) {
            // A query without an id matches no device and so ends in the same 404 as an unknown
            // id.
            return id != query.end() && device.id == id->second;
        });
        if (found == devices_.end()) return refused(404, "dispositivo sconosciuto");
        // Must run before the erase, which invalidates found. The callback runs with mutex_ held,
        // so it must not call back into this object.
        if (forget_secret_ && !found->secret.empty()) forget_secret_(found->secret);
        devices_.erase(found);
        return FakeReply{204, {}, ""};
    }
    const bool change = (path == "/v1/mfa/policy" && method == "PUT") ||
                        (path == "/v1/mfa/passkey" && method == "DELETE");
    // Decided before the step-up test, so an unknown path gives 404 even while a step-up is still
    // due.
    if (!change) return refused(404, "percorso sconosciuto");
    // Nothing here clears stepped_up_ after a change, so one assertion opens all later changes
    // until require_step_up is called again.
    if (step_up_required_ && !stepped_up_) return refused(403, "serve una verifica recente");
    if (path == "/v1/mfa/policy") {
        const std::string politica = json::parse(request.body).at("politica").get<std::string>();
        if (std::ranges::find(kPolicies, politica) == kPolicies.end()) {
            return refused(400, "politica sconosciuta");
        }
        politica_ = politica;
        return FakeReply{204, {}, ""};
    }
    // Only the passkey deletion gets this far.
    const auto id = query.find("id");
    if (id == query.end() || !relying_party_.remove(id->second)) {
        return refused(404, "passkey sconosciuta");
    }
    return FakeReply{204, {}, ""};
}

FakeReply FakeMfaRoutes::finish_assertion(const FakeRequest& request, bool with_token) {
    const json body = json::parse(request.body);
    {
        // The lock ends with this block, so issue_token_ below runs unlocked and may take locks of
        // its own.
        const std::lock_guard lock(mutex_);
        auto finished = relying_party_.finish_assertion(body.at("asserzione"));
        if (!finished) return refused(400, finished.error());
        // A request with a token is a step-up: it records the fresh check and returns nulls,
        // because the caller keeps the session it has.
        if (with_token) {
            stepped_up_ = true;
            return json_reply(
                {{"token", nullptr}, {"segreto_dispositivo", nullptr}, {"scade_epoch", nullptr}});
        }
    }
    constexpr std::uint64_t kSessionSeconds = 60 * 60;
    const std::uint64_t expiry = unix_now() + kSessionSeconds;
    std::uint64_t secret = 0;
    {
        // Locked again just for the counter, so that parallel sign-ins get different secrets.
        const std::lock_guard lock(mutex_);
        secret = next_secret_++;
    }
    return json_reply({{"token", issue_token_()},
                       {"segreto_dispositivo", "segreto-" + std::to_string(secret)},
                       {"scade_epoch", expiry}});
}

}  // namespace velmora::cp_client::testing
