/*
 * Answers the HTTP requests of a fake account service from state kept in memory. Each request goes
 * through answer, which adds the latency, to scripted_answer, which applies a hold or a scripted
 * fault, and then to serve_route, which checks the session token and picks the handler. Chunks,
 * blobs, tokens, faults and the hold share mutex_, while sign-in, second-factor and promotion
 * routes live in members that lock for themselves. Handlers take mutex_ on their own, so the
 * dispatching code calls them without holding it. Held requests follow a cycle: hold arms, a
 * matching request stops, wait_until_held sees it and let_go releases it.
 */
#include <nlohmann/json.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>

#include "json_reply.hpp"

namespace velmora::cp_client::testing {

using storage::testing::FakeReply;
using storage::testing::FakeRequest;

namespace {

// Gives -1 for a character that is no hex digit, so that form_decode can tell a bad escape from
// the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes one name or value of a query, so it must run after the split at '&' and '=': an escaped
// separator is then plain data. For example "a%2Fb+c" becomes "a/b c", since 2 * 16 + 15 = 47 is
// '/'. A cut or invalid escape such as "%2" or "%zz" is kept as it stands.
std::string form_decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

FakeReply not_found() {
    return FakeReply{404, {}, "non trovato"};
}

FakeReply no_content() {
    return FakeReply{204, {}, ""};
}

}  // namespace

// The decoded query parameters of one request. When a name is repeated the first value stays,
// because emplace does not overwrite.
struct FakeAccountService::Query {
    std::map<std::string, std::string> values;

    explicit Query(std::string_view query) {
        while (!query.empty()) {
            const std::string_view pair = query.substr(0, query.find('&'));
            // The last pair has no '&' after it, so its size plus one would pass the end; the
            // minimum keeps remove_prefix within the view. For "key=a&at=3" the first round drops
            // 6 characters and the second the remaining 4.
            query.remove_prefix(std::min(query.size(), pair.size() + 1));
            const std::size_t equals = pair.find('=');
            values.emplace(
                form_decode(pair.substr(0, equals)),
                equals == std::string_view::npos ? "" : form_decode(pair.substr(equals + 1)));
        }
    }

    [[nodiscard]] std::optional<std::string> get(const std::string& name) const {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
};

FakeAccountService::FakeAccountService(unsigned short port)
    : server_([this](const FakeRequest& request) { return answer(request); }, port) {}

// Releases a request still waiting in held_and_let_go, as dropped, so its thread does not wait on
// for a let_go that will not come. An armed hold is disarmed, so a late request is not caught.
FakeAccountService::~FakeAccountService() {
    const std::lock_guard lock(mutex_);
    hold_stage_ = hold_stage_ == HoldStage::Held ? HoldStage::Dropped : HoldStage::None;
    hold_changed_.notify_all();
}

std::string FakeAccountService::base_url() const {
    return server_.url("");
}

// The counter only rises, so a token is not issued twice, even after revoke_tokens.
std::string FakeAccountService::issue_token() {
    const std::lock_guard lock(mutex_);
    std::string token = "sessione-" + std::to_string(next_token_++);
    tokens_.insert(token);
    return token;
}

std::string FakeAccountService::issue_token_of_device(const std::string& secret) {
    // issue_token locks mutex_ itself, so it has to return before the lock is taken here.
    std::string token = issue_token();
    const std::lock_guard lock(mutex_);
    token_devices_[token] = secret;
    return token;
}

// The entries in token_devices_ stay, but they are not consulted for a revoked token:
// token_accepted refuses the request first.
void FakeAccountService::revoke_tokens() {
    const std::lock_guard lock(mutex_);
    tokens_.clear();
}

// Faults are not used up: one applies to each matching request until clear_faults. When several
// match, the one scripted first wins.
void FakeAccountService::script(RouteFault fault) {
    const std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FakeAccountService::clear_faults() {
    const std::lock_guard lock(mutex_);
    faults_.clear();
}

// There is one hold at a time; arming another replaces the one before.
void FakeAccountService::hold(RequestHold hold) {
    const std::lock_guard lock(mutex_);
    hold_ = std::move(hold);
    hold_stage_ = HoldStage::Armed;
}

// Waits on the stage and not on the notification alone, so a request that was held before this
// call counts too. Returns false when the time runs out.
bool FakeAccountService::wait_until_held(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return hold_changed_.wait_for(lock, wait, [this] { return hold_stage_ == HoldStage::Held; });
}

// With applied true the held request is still served and changes the state; with false it has no
// effect. The client loses the reply in both cases. Nothing happens when no request is held, so
// call wait_until_held first.
void FakeAccountService::let_go(bool applied) {
    const std::lock_guard lock(mutex_);
    if (hold_stage_ != HoldStage::Held) return;
    hold_stage_ = applied ? HoldStage::Applied : HoldStage::Dropped;
    hold_changed_.notify_all();
}

// Returns nothing when the request is not to be held; otherwise blocks the calling thread until
// the release and returns whether the request is to be applied. An empty key_suffix matches any
// request of that method and path, even one without a key.
std::optional<bool> FakeAccountService::held_and_let_go(const std::string& method,
                                                        std::string_view path, const Query& query) {
    std::unique_lock lock(mutex_);
    if (hold_stage_ != HoldStage::Armed || method != hold_.method || path != hold_.path ||
        !query.get("key").value_or("").ends_with(hold_.key_suffix)) {
        return std::nullopt;
    }
    // Matching requests are let through first: with let_through at 2, the first two pass and the
    // third is held.
    if (hold_.let_through > 0) {
        --hold_.let_through;
        return std::nullopt;
    }
    // Leaving Armed also means that further matching requests pass while this one waits.
    hold_stage_ = HoldStage::Held;
    hold_changed_.notify_all();
    // The wait gives up mutex_, so other requests are served meanwhile and let_go can change the
    // stage.
    hold_changed_.wait(lock, [this] { return hold_stage_ != HoldStage::Held; });
    const bool applied = hold_stage_ == HoldStage::Applied;
    // The hold is spent after one request; another needs a new call to hold.
    hold_stage_ = HoldStage::None;
    return applied;
}

void FakeAccountService::put_chunk(std::string key, std::string content) {
    const std::lock_guard lock(mutex_);
    chunks_[std::move(key)] = std::move(content);
}

std::optional<std::string> FakeAccountService::chunk(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = chunks_.find(key);
    if (found == chunks_.end()) return std::nullopt;
    return found->second;
}

std::size_t FakeAccountService::chunk_count() const {
    const std::lock_guard lock(mutex_);
    return chunks_.size();
}

std::optional<std::string> FakeAccountService::blob(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = blobs_.find(key);
    if (found == blobs_.end()) return std::nullopt;
    // back() is valid because a key enters blobs_ only with a PUT, which appends a version at
    // once.
    return found->second.back().content;
}

std::vector<FakeRequest> FakeAccountService::requests() const {
    return server_.requests();
}

void FakeAccountService::set_latency(std::chrono::milliseconds latency) {
    const std::lock_guard lock(mutex_);
    latency_ = latency;
}

void FakeAccountService::set_email_verified(bool verified) {
    const std::lock_guard lock(mutex_);
    email_verified_ = verified;
}

void FakeAccountService::set_verification_code(std::string code) {
    const std::lock_guard lock(mutex_);
    verification_code_ = std::move(code);
}

FakeReply FakeAccountService::answer(const FakeRequest& request) {
    FakeReply reply = scripted_answer(request);
    const std::lock_guard lock(mutex_);
    // Added to the delay a fault has set: a fault of 200 ms with a latency of 50 ms gives 250 ms.
    reply.delay += latency_;
    return reply;
}

// The hold comes before the faults, so a request that was held skips them. A fault without a
// status lets the route run and then alters its reply; with drop_reply, for example, a PUT is
// stored although the client gets no answer.
FakeReply FakeAccountService::scripted_answer(const FakeRequest& request) {
    const std::string_view target = request.target;
    const std::size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const Query query(mark == std::string_view::npos ? std::string_view()
                                                     : target.substr(mark + 1));
    if (const std::optional<bool> applied = held_and_let_go(request.method, path, query)) {
        // The route runs for its effect on the stored state; its reply is marked as dropped right
        // after.
        FakeReply reply = *applied ? serve_route(request, path, query) : FakeReply{};
        reply.dropped = true;
        return reply;
    }
    std::optional<RouteFault> fault;
    {
        const std::lock_guard lock(mutex_);
        // The fault is copied while the lock is held, because fault_for points into faults_, which
        // script and clear_faults may change as soon as it is released.
        if (const RouteFault* found = fault_for(request.method, path, query)) fault = *found;
    }
    if (!fault) return serve_route(request, path, query);
    // A scripted status stands for the service's own answer: the request changes nothing.
    FakeReply reply =
        fault->status ? FakeReply{*fault->status, {}, ""} : serve_route(request, path, query);
    if (fault->body) reply.body = *fault->body;
    if (fault->session_expires)
        reply.headers.emplace_back("x-session-expires", *fault->session_expires);
    reply.reason = fault->reason;
    reply.delay = fault->delay;
    reply.cut_short = fault->cut_body;
    reply.stall_body = fault->stall_body;
    reply.dropped = fault->drop_reply;
    return reply;
}

// Checks the token before any route. The store and password routes require one; the others may go
// without, but a token that is sent must be a known one, or the answer is 401.
FakeReply FakeAccountService::serve_route(const FakeRequest& request, std::string_view path,
                                          const Query& query) {
    const bool store = path == "/v1/chunk" || path == "/v1/chunks" || path == "/v1/blob" ||
                       path == "/v1/blobs" || path == "/v1/history";
    const bool password_change = path.starts_with("/v1/password/");
    if (!token_accepted(request, store || password_change)) {
        return FakeReply{401, {}, "sessione non valida"};
    }
    if (path == "/v1/chunk" || path == "/v1/chunks") {
        return serve_chunk(request.method, query, request.body);
    }
    if (path == "/v1/blob" || path == "/v1/blobs")
        return serve_blob(request.method, query, request.body);
    if (path == "/v1/history") return serve_history(query);
    if (request.method == "POST") {
        if (path == "/v1/register/start") return sign_in_.register_start(request.body);
        if (path == "/v1/register/finish") return sign_in_.register_finish(request.body);
        if (path == "/v1/login/start") return sign_in_.login_start(request.body);
        if (path == "/v1/login/finish") {
            FakeReply reply = sign_in_.login_finish(request.body);
            // Runs after login_finish because the token to be noted is in its reply.
            note_device_of_sign_in(request.body, reply);
            return reply;
        }
        // Changing a password starts with the same exchange as a registration; only the finish
        // differs, since it replaces an existing record.
        if (path == "/v1/password/start") return sign_in_.register_start(request.body);
        if (path == "/v1/password/finish") return sign_in_.password_finish(request.body);
    }
    if (path.starts_with("/v1/verify/")) return serve_verify(request, path);
    if (std::optional<FakeReply> reply = mfa_.serve(request, path, query.values)) {
        // Without a token this assertion ends a sign-in and may hand out a device secret; with one
        // it is a step-up, which starts no session.
        if (path == "/v1/mfa/assert/finish" && !request.headers.contains("authorization")) {
            trust_device_of_sign_in(request.body, *reply);
        }
        if (path == "/v1/mfa/devices" && reply->status == 200) mark_current_device(request, *reply);
        return *reply;
    }
    if (std::optional<FakeReply> reply = promotions_.serve(request, path)) return *reply;
    // A path that no route claims gets an empty JSON object and not a 404, as does a sign-in path
    // called with a method other than POST.
    return json_reply(nlohmann::json::object());
}

FakeReply FakeAccountService::serve_verify(const FakeRequest& request, std::string_view path) {
    // Stricter than the check in serve_route, which lets a request without a token through to
    // here.
    if (!token_accepted(request, true)) return FakeReply{401, {}, "sessione non valida"};
    if (path == "/v1/verify/status" && request.method == "GET") {
        const std::lock_guard lock(mutex_);
        return json_reply({{"verified", email_verified_}});
    }
    if (path == "/v1/verify/request" && request.method == "POST")
        return json_reply(nlohmann::json::object());
    if (path == "/v1/verify/confirm" && request.method == "POST") {
        // Parsing without exceptions turns malformed text into a value that is no object, so it
        // ends in the same 400 as a missing code.
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        const auto code = body.is_object() ? body.find("code") : body.end();
        const std::lock_guard lock(mutex_);
        // Until set_verification_code has been called no code is right. The comparison is between
        // JSON values, so the number 123 does not match the code "123". The code stays valid after
        // a success.
        if (code == body.end() || !verification_code_ || *code != *verification_code_) {
            return FakeReply{400, {}, "codice errato"};
        }
        email_verified_ = true;
        return json_reply(nlohmann::json::object());
    }
    return not_found();
}

// A device secret handed out at the end of a sign-in's second factor is then the trust of the
// account the sign-in's ticket belongs to, and the computer that sent its name is listed.
void FakeAccountService::trust_device_of_sign_in(const std::string& request_body,
                                                 const FakeReply& reply) {
    if (reply.status != 200) return;
    const nlohmann::json request = nlohmann::json::parse(request_body, nullptr, false);
    const nlohmann::json answer = nlohmann::json::parse(reply.body, nullptr, false);
    if (!request.is_object() || !answer.is_object()) return;
    const auto ticket = request.find("ticket");
    const auto nome = request.find("nome_dispositivo");
    const auto secret = answer.find("segreto_dispositivo");
    if (ticket == request.end() || !ticket->is_string() || secret == answer.end() ||
        !secret->is_string()) {
        return;
    }
    // Both members do their own locking and are called before mutex_ is taken. sign_in_ makes the
    // secret spare the next second factor, while mfa_ lists the computer, under an empty name when
    // none was sent.
    sign_in_.trust_device_of_ticket(ticket->get<std::string>(), secret->get<std::string>());
    const bool named = nome != request.end() && nome->is_string();
    mfa_.trust_device(named ? nome->get<std::string>() : "", secret->get<std::string>());
    if (const auto token = answer.find("token"); token != answer.end() && token->is_string()) {
        const std::lock_guard lock(mutex_);
        // Lets mark_current_device get from the session's token back to the computer.
        token_devices_[token->get<std::string>()] = secret->get<std::string>();
    }
}

// The token a sign-in ends with belongs to the computer whose trusted secret it sent.
void FakeAccountService::note_device_of_sign_in(const std::string& request_body,
                                                const FakeReply& reply) {
    if (reply.status != 200) return;
    const nlohmann::json request = nlohmann::json::parse(request_body, nullptr, false);
    const nlohmann::json answer = nlohmann::json::parse(reply.body, nullptr, false);
    if (!request.is_object() || !answer.is_object()) return;
    const auto secret = request.find("segreto_dispositivo");
    const auto token = answer.find("token");
    // A sign-in that ends in a ticket alone has no token yet; trust_device_of_sign_in makes the
    // link once the second factor is done.
    if (secret == request.end() || !secret->is_string() || token == answer.end() ||
        !token->is_string()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    token_devices_[token->get<std::string>()] = secret->get<std::string>();
}

// The listing marks the computer whose session asks, as the service knows it by its token.
void FakeAccountService::mark_current_device(const FakeRequest& request, FakeReply& reply) const {
    constexpr std::string_view kScheme = "Bearer ";
    const auto header = request.headers.find("authorization");
    if (header == request.headers.end() || !header->second.starts_with(kScheme)) return;
    std::string secret;
    {
        const std::lock_guard lock(mutex_);
        const auto found = token_devices_.find(header->second.substr(kScheme.size()));
        // The session is tied to no computer, so the listing goes out without any "corrente"
        // field.
        if (found == token_devices_.end()) return;
        secret = found->second;
    }
    // The listing does not carry secrets, so the secret is first turned into an id through mfa_.
    // If no listed device has it, for instance after its removal, the id stays empty and each
    // entry is marked false.
    std::string current_id;
    for (const FakeDevice& device : mfa_.devices()) {
        if (device.secret == secret) current_id = device.id;
    }
    // This parse throws on bad text, unlike those of client bodies; the caller passes only the
    // service's own listing with status 200.
    nlohmann::json body = nlohmann::json::parse(reply.body);
    for (nlohmann::json& device : body.at("dispositivi")) {
        device["corrente"] = !current_id.empty() && device.at("id") == current_id;
    }
    reply.body = body.dump();
}

// A missing header passes only where no token is required. A header with another scheme, or with a
// token not in tokens_, is refused either way.
bool FakeAccountService::token_accepted(const FakeRequest& request, bool required) const {
    const auto header = request.headers.find("authorization");
    if (header == request.headers.end()) return !required;
    constexpr std::string_view kScheme = "Bearer ";
    if (!header->second.starts_with(kScheme)) return false;
    const std::lock_guard lock(mutex_);
    return tokens_.contains(header->second.substr(kScheme.size()));
}

FakeReply FakeAccountService::serve_chunk(const std::string& method, const Query& query,
                                          const std::string& body) {
    const std::lock_guard lock(mutex_);
    if (const std::optional<std::string> prefix = query.get("prefix"); prefix && method == "GET") {
        nlohmann::json keys = nlohmann::json::array();
        // Keys are in order, so those with the prefix are adjacent: for "a/" the walk takes "a/1"
        // and "a/2" and stops at "b/1". An empty prefix lists all keys.
        for (auto it = chunks_.lower_bound(*prefix);
             it != chunks_.end() && it->first.starts_with(*prefix); ++it) {
            keys.push_back(it->first);
        }
        return json_reply({{"keys", keys}});
    }
    const std::optional<std::string> key = query.get("key");
    if (!key) return FakeReply{400, {}, "chiave mancante"};
    const auto found = chunks_.find(*key);
    // PUT comes before the check for a missing key because it may create the key. The 405 below is
    // therefore reached only for a key that exists.
    if (method == "PUT") {
        chunks_[*key] = body;
        return no_content();
    }
    if (found == chunks_.end()) return not_found();
    if (method == "GET") return FakeReply{200, {}, found->second};
    if (method == "DELETE") {
        chunks_.erase(found);
        return no_content();
    }
    return FakeReply{405, {}, ""};
}

// Keeps the contents of each key as a list of versions, oldest first; a PUT appends and DELETE
// removes the whole list. After a checkpoint PUT of A with stamp 5 and a plain PUT of B, a GET
// gives B, a GET with at=5 gives A, and the history is [5].
FakeReply FakeAccountService::serve_blob(const std::string& method, const Query& query,
                                         const std::string& body) {
    const std::lock_guard lock(mutex_);
    if (const std::optional<std::string> prefix = query.get("prefix"); prefix && method == "GET") {
        nlohmann::json keys = nlohmann::json::array();
        for (auto it = blobs_.lower_bound(*prefix);
             it != blobs_.end() && it->first.starts_with(*prefix); ++it) {
            keys.push_back(it->first);
        }
        return json_reply({{"keys", keys}});
    }
    const std::optional<std::string> key = query.get("key");
    if (!key) return FakeReply{400, {}, "chiave mancante"};
    if (method == "PUT") {
        const bool checkpoint = query.get("checkpoint") == "1";
        // Stamp 0 marks a version that is no checkpoint: it can be read only while it is the
        // latest. The counter is shared by all keys, so a key's stamps rise but may have gaps.
        blobs_[*key].push_back({checkpoint ? next_stamp_++ : 0, body});
        return no_content();
    }
    const auto found = blobs_.find(*key);
    if (found == blobs_.end()) return not_found();
    if (method == "DELETE") {
        blobs_.erase(found);
        return no_content();
    }
    if (method != "GET") return FakeReply{405, {}, ""};
    const std::optional<std::string> at = query.get("at");
    if (!at) return FakeReply{200, {}, found->second.back().content};
    for (const Version& version : found->second) {
        // Stamps are compared as text, so "05" does not find 5, and the test for 0 keeps at=0 from
        // reaching a plain version.
        if (version.stamp != 0 && std::to_string(version.stamp) == *at) {
            return FakeReply{200, {}, version.content};
        }
    }
    return not_found();
}

FakeReply FakeAccountService::serve_history(const Query& query) const {
    const std::lock_guard lock(mutex_);
    const std::optional<std::string> key = query.get("key");
    if (!key) return FakeReply{400, {}, "chiave mancante"};
    nlohmann::json stamps = nlohmann::json::array();
    // An unknown key gives an empty list here, where serve_blob would answer 404.
    if (const auto found = blobs_.find(*key); found != blobs_.end()) {
        for (const Version& version : found->second) {
            if (version.stamp != 0) stamps.push_back(version.stamp);
        }
    }
    return json_reply({{"versions", stamps}});
}

// The caller must hold mutex_ and use the pointer only while it does.
const RouteFault* FakeAccountService::fault_for(const std::string& method, std::string_view path,
                                                const Query& query) const {
    for (const RouteFault& fault : faults_) {
        if (fault.method != method || fault.path != path) continue;
        // A fault without a key fits any request of its route; one with a key does not fit a
        // request that names none.
        if (fault.key && query.get("key") != fault.key) continue;
        return &fault;
    }
    return nullptr;
}

}  // namespace velmora::cp_client::testing
