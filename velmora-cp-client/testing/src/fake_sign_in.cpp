/*
 * Runs registration, password change and login with OPAQUE against accounts held in memory,
 * turning JSON bodies into replies. Registration stores a record per email; login_start keeps the
 * server's state under a login id, and login_finish consumes it and lets the account's policy and
 * the device's trust decide between a token and an MFA ticket. A ticket remembers its account, so
 * a secret can later be trusted for it and spare the next login the ticket. The mutex guards these
 * maps and is released before the callbacks run.
 */
#include <nlohmann/json.hpp>
#include <velmora/cp-client/testing/fake_sign_in.hpp>
#include <velmora/types/text_bytes.hpp>

#include "json_reply.hpp"

namespace velmora::cp_client::testing {

using storage::testing::FakeReply;

namespace {

using Bytes = std::vector<std::uint8_t>;

FakeReply bad_request() {
    return FakeReply{400, {}, "richiesta non valida"};
}

// The object of a body, or null when it is not one.
nlohmann::json object_of(const std::string& body) {
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    // Null works as an empty object for the helpers below: find on it returns end, so each field
    // is reported missing and the caller answers 400.
    return value.is_object() ? value : nlohmann::json();
}

std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<Bytes> bytes_at(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    Bytes bytes;
    for (const nlohmann::json& item : *found) {
        // One bad item fails the whole array instead of being cut to a byte: 255 is accepted,
        // while 256, -1 and 1.5 are not. An empty array gives empty bytes.
        if (!item.is_number_unsigned() || item.get<unsigned>() > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(item.get<unsigned>()));
    }
    return bytes;
}

struct UploadedRecord {
    std::string email;
    RegistrationRecord record;
};

// The {"email", "upload"} body of a registration's or a password change's finish.
std::optional<UploadedRecord> uploaded_record(const std::string& body) {
    const nlohmann::json request = object_of(body);
    std::optional<std::string> email = string_at(request, "email");
    const std::optional<Bytes> upload = bytes_at(request, "upload");
    if (!email || !upload) return std::nullopt;
    // Decoding the record here means that a bad upload is answered with 400 before any account is
    // looked at.
    OpaqueResult<RegistrationRecord> record = read_registration_upload(*upload);
    if (!record) return std::nullopt;
    return UploadedRecord{std::move(*email), std::move(*record)};
}

}  // namespace

// Both functions are called without being tested, so both must hold a callable.
FakeSignIn::FakeSignIn(std::function<std::string()> issue_token,
                       std::function<bool()> devices_trusted)
    : issue_token_(std::move(issue_token)), devices_trusted_(std::move(devices_trusted)) {}

void FakeSignIn::set_policy(const std::string& email, SignInPolicy policy) {
    const std::lock_guard lock(mutex_);
    // The email need not be registered yet, and a second call replaces the earlier policy.
    policies_[email] = policy;
}

void FakeSignIn::set_unknown_email(UnknownEmail answer) {
    const std::lock_guard lock(mutex_);
    unknown_ = answer;
}

std::string FakeSignIn::issue_trusted_device_secret(const std::string& email) {
    const std::lock_guard lock(mutex_);
    // The counter is shared with login ids and tickets, so the numbers within one kind can have
    // gaps.
    std::string secret = "dispositivo-" + std::to_string(next_id_++);
    device_secrets_[email].insert(secret);
    return secret;
}

bool FakeSignIn::has_account(const std::string& email) const {
    const std::lock_guard lock(mutex_);
    return records_.contains(email);
}

// Stores nothing and does not look at existing accounts; an email already in use is refused only
// by register_finish.
FakeReply FakeSignIn::register_start(const std::string& body) const {
    const nlohmann::json request = object_of(body);
    const std::optional<std::string> email = string_at(request, "email");
    const std::optional<Bytes> blinded = bytes_at(request, "request");
    if (!email || !blinded) return bad_request();
    // The email's bytes identify the credential. login_start must pass the same bytes, or the
    // client would derive different keys and fail to log in.
    const auto response = registration_response(setup_, *blinded, text_bytes(*email));
    if (!response) return bad_request();
    return json_reply({{"response", *response}});
}

FakeReply FakeSignIn::register_finish(const std::string& body) {
    std::optional<UploadedRecord> uploaded = uploaded_record(body);
    if (!uploaded) return bad_request();
    const std::lock_guard lock(mutex_);
    // Checked and inserted under one lock, so of two parallel registrations for an email one gets
    // 409 and the first record stays.
    if (records_.contains(uploaded->email)) return FakeReply{409, {}, "account esistente"};
    records_.emplace(std::move(uploaded->email), std::move(uploaded->record));
    return json_reply(nlohmann::json::object());
}

FakeReply FakeSignIn::password_finish(const std::string& body) {
    std::optional<UploadedRecord> uploaded = uploaded_record(body);
    if (!uploaded) return bad_request();
    const std::lock_guard lock(mutex_);
    const auto account = records_.find(uploaded->email);
    if (account == records_.end()) return FakeReply{404, {}, "account sconosciuto"};
    // Only the record changes; the policy and trusted device secrets of this email stay in place.
    account->second = std::move(uploaded->record);
    return json_reply(nlohmann::json::object());
}

FakeReply FakeSignIn::login_start(const std::string& body) {
    const nlohmann::json request = object_of(body);
    const std::optional<std::string> email = string_at(request, "email");
    const std::optional<Bytes> ke1 = bytes_at(request, "request");
    if (!email || !ke1) return bad_request();
    const std::lock_guard lock(mutex_);
    const auto record = records_.find(*email);
    if (record == records_.end() && unknown_ == UnknownEmail::NotFound) {
        return FakeReply{404, {}, "account sconosciuto"};
    }
    const RegistrationRecord fake = fake_registration_record();
    OpaqueResult<OpaqueLoginServer> server =
        OpaqueLoginServer::respond(setup_, record == records_.end() ? fake : record->second,
                                   text_bytes(*email), *ke1, config_, fresh_server_randomness());
    if (!server) return bad_request();
    const std::string login_id = "login-" + std::to_string(next_id_++);
    // Built before the server is moved into pending_, since ke2 is read from it.
    const nlohmann::json answer = {{"login_id", login_id}, {"response", server->ke2()}};
    pending_.emplace(login_id, PendingLogin{*email, std::move(*server)});
    return json_reply(answer);
}

FakeReply FakeSignIn::login_finish(const std::string& body) {
    const nlohmann::json request = object_of(body);
    const std::optional<std::string> login_id = string_at(request, "login_id");
    const std::optional<Bytes> ke3 = bytes_at(request, "finalization");
    if (!login_id || !ke3) return bad_request();
    const std::optional<std::string> device_secret = string_at(request, "segreto_dispositivo");
    std::string email;
    {
        const std::lock_guard lock(mutex_);
        const auto pending = pending_.find(*login_id);
        if (pending == pending_.end()) return FakeReply{401, {}, "login sconosciuto"};
        // The attempt is erased whether or not it succeeds, so a login id works once. The email is
        // copied first because the erase destroys it.
        const bool accepted = pending->second.server.finish(*ke3).has_value();
        email = pending->second.email;
        pending_.erase(pending);
        // A wrong password and an unknown email give the same reply, so the client cannot tell
        // them apart.
        if (!accepted || !records_.contains(email)) return FakeReply{401, {}, "credenziali errate"};
    }
    bool trusted = false;
    // The callback runs between the two locked blocks, so it may use its own locks. It is not
    // asked at all when the login sends no secret.
    if (device_secret && devices_trusted_()) {
        const std::lock_guard lock(mutex_);
        const auto secrets = device_secrets_.find(email);
        // Looked up under this email alone, so a secret trusted for another account does not
        // count.
        trusted = secrets != device_secrets_.end() && secrets->second.contains(*device_secret);
    }
    return answer_for(email, trusted);
}

void FakeSignIn::trust_device_of_ticket(const std::string& ticket, const std::string& secret) {
    const std::lock_guard lock(mutex_);
    const auto account = ticket_accounts_.find(ticket);
    // An unknown or already used ticket is ignored without an error.
    if (account == ticket_accounts_.end()) return;
    device_secrets_[account->second].insert(secret);
    // Removing the ticket lets it vouch for one secret only.
    ticket_accounts_.erase(account);
}

void FakeSignIn::forget_device_secret(const std::string& secret) {
    const std::lock_guard lock(mutex_);
    // The caller knows the secret but not its account, so every account's set is searched.
    for (auto& [email, secrets] : device_secrets_) secrets.erase(secret);
}

FakeReply FakeSignIn::answer_for(const std::string& email, bool trusted_device) {
    SignInPolicy policy;
    std::string ticket;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = policies_.find(email); found != policies_.end())
            policy = found->second;
        // Made and remembered for each successful login, even when the reply leaves it out, so the
        // shared counter moves on every time.
        ticket = "ticket-" + std::to_string(next_id_++);
        ticket_accounts_[ticket] = email;
    }
    const bool ticket_due =
        policy.answer == FinishAnswer::Ticket || policy.answer == FinishAnswer::TokenAndTicket;
    // A trusted device turns a due ticket into a token. With Ticket, an untrusted device gets only
    // the ticket and a trusted one only the token; with TokenAndTicket, an untrusted device gets
    // both.
    const bool token_due = policy.answer == FinishAnswer::Token ||
                           policy.answer == FinishAnswer::TokenAndTicket ||
                           (ticket_due && trusted_device);
    nlohmann::json answer = nlohmann::json::object();
    if (token_due) {
        // Called after the lock is released. The expiry is added only when the policy has one, so
        // its absence can be tested too.
        answer["token"] = issue_token_();
        if (policy.expiry) answer["scade_epoch"] = *policy.expiry;
    }
    if (ticket_due && !trusted_device) answer["mfa_ticket"] = ticket;
    return json_reply(answer);
}

}  // namespace velmora::cp_client::testing
