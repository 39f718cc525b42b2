#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <velmora/gdrive/testing/fake_drive.hpp>

namespace velmora::gdrive::testing {

using nlohmann::json;
using storage::testing::FakeReply;
using storage::testing::FakeRequest;

namespace {

constexpr std::string_view kFolderQuery = "'appDataFolder' in parents and trashed = false";
constexpr std::string_view kFilesPath = "/drive/v3/files";

std::string form_decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            decoded +=
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::map<std::string, std::string> form_fields(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const std::string_view pair = text.substr(0, text.find('&'));
        text.remove_prefix(std::min(text.size(), pair.size() + 1));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        fields[form_decode(pair.substr(0, equals))] = form_decode(pair.substr(equals + 1));
    }
    return fields;
}

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::string_view query_of(std::string_view target) {
    const std::size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

FakeReply reply_of(unsigned status, std::string_view type, std::string body) {
    FakeReply reply;
    reply.status = status;
    if (!type.empty()) reply.headers.emplace_back("Content-Type", type);
    reply.body = std::move(body);
    return reply;
}

FakeReply json_reply(unsigned status, const json& body) {
    return reply_of(status, "application/json; charset=UTF-8", body.dump());
}

FakeReply google_error(unsigned status, std::string_view reason, std::string_view message) {
    return json_reply(status, {{"error",
                                {{"code", status},
                                 {"message", message},
                                 {"errors", json::array({{{"reason", reason}}})}}}});
}

FakeReply bad_request(std::string_view why) {
    return google_error(400, "badRequest", why);
}

// The unescaped name of a name query, or nothing when q is not one.
std::optional<std::string> queried_name(std::string_view q) {
    constexpr std::string_view kOpening = "name = '";
    if (!q.starts_with(kOpening)) return std::nullopt;
    std::string name;
    for (std::size_t i = kOpening.size(); i < q.size(); ++i) {
        if (q[i] == '\\' && i + 1 < q.size()) {
            name += q[++i];
        } else if (q[i] == '\'') {
            if (q.substr(i + 1) != fmt::format(" and {}", kFolderQuery)) return std::nullopt;
            return name;
        } else {
            name += q[i];
        }
    }
    return std::nullopt;
}

std::string time_of(std::uint64_t sequence) {
    return fmt::format("2024-05-01T{:02}:{:02}:{:02}.000Z", sequence / 3600 % 24,
                       sequence / 60 % 60, sequence % 60);
}

// The parts of a multipart/related body, each as (headers, content), or nothing when the body
// does not have the exact framing.
std::optional<std::vector<std::pair<std::string, std::string>>> multipart_parts(
    std::string_view body, std::string_view boundary) {
    const std::string delimiter = fmt::format("--{}", boundary);
    const std::string closing = fmt::format("\r\n--{}--\r\n", boundary);
    if (!body.starts_with(delimiter + "\r\n") || !body.ends_with(closing)) return std::nullopt;
    body = body.substr(delimiter.size() + 2, body.size() - delimiter.size() - 2 - closing.size());
    std::vector<std::pair<std::string, std::string>> parts;
    const std::string separator = fmt::format("\r\n{}\r\n", delimiter);
    for (;;) {
        const std::size_t end = body.find(separator);
        const std::string_view part = body.substr(0, end);
        const std::size_t blank = part.find("\r\n\r\n");
        if (blank == std::string_view::npos) return std::nullopt;
        parts.emplace_back(std::string(part.substr(0, blank)), std::string(part.substr(blank + 4)));
        if (end == std::string_view::npos) return parts;
        body.remove_prefix(end + separator.size());
    }
}

}  // namespace

FakeDrive::FakeDrive() : server_([this](const FakeRequest& request) { return answer(request); }) {}

std::string FakeDrive::origin() const {
    return fmt::format("http://127.0.0.1:{}", server_.port());
}

void FakeDrive::fail_next(std::string route, FakeReply reply, int times) {
    const std::lock_guard lock(mutex_);
    faults_.push_back({std::move(route), std::move(reply), times});
}

void FakeDrive::delay_next(std::string route, std::chrono::milliseconds delay, int times) {
    storage::testing::FakeReply held;
    held.delay = delay;
    const std::lock_guard lock(mutex_);
    delays_.push_back({std::move(route), std::move(held), times});
}

void FakeDrive::expire_access_tokens() {
    const std::lock_guard lock(mutex_);
    valid_tokens_.clear();
}

void FakeDrive::rotate_refresh_token(std::string next) {
    const std::lock_guard lock(mutex_);
    next_refresh_token_ = std::move(next);
}

void FakeDrive::set_page_limit(std::size_t files) {
    const std::lock_guard lock(mutex_);
    page_limit_ = files;
}

void FakeDrive::set_storage_limit(std::optional<std::uint64_t> bytes) {
    const std::lock_guard lock(mutex_);
    storage_limit_ = bytes;
}

std::string FakeDrive::add_file(std::string_view name, std::string_view content) {
    const std::lock_guard lock(mutex_);
    return new_file(name, content);
}

void FakeDrive::remove_file(std::string_view id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(files_, [&](const FakeDriveFile& file) { return file.id == id; });
}

std::vector<FakeDriveFile> FakeDrive::files() const {
    const std::lock_guard lock(mutex_);
    return files_;
}

std::vector<std::string> FakeDrive::names() const {
    std::vector<std::string> names;
    for (const FakeDriveFile& file : files()) names.push_back(file.name);
    return names;
}

std::vector<std::string> FakeDrive::sent() const {
    std::vector<std::string> lines;
    for (const FakeRequest& request : server_.requests()) {
        lines.push_back(request.method + " " + request.target);
    }
    return lines;
}

std::vector<FakeRequest> FakeDrive::requests() const {
    return server_.requests();
}

std::size_t FakeDrive::count(std::string_view route) const {
    const std::vector<std::string> lines = sent();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.starts_with(route); }));
}

int FakeDrive::refreshes() const {
    const std::lock_guard lock(mutex_);
    return refreshes_;
}

FakeReply FakeDrive::answer(const FakeRequest& request) {
    const std::lock_guard lock(mutex_);
    const std::string route = request.method + " " + request.target;
    if (std::optional<FakeReply> fault = injected_fault(faults_, route)) return *fault;
    FakeReply reply = serve(request);
    // The server waits out the delay after this returns, without the lock.
    if (std::optional<FakeReply> held = injected_fault(delays_, route)) reply.delay = held->delay;
    return reply;
}

FakeReply FakeDrive::serve(const FakeRequest& request) {
    const std::string route = request.method + " " + request.target;
    const std::string_view path = path_of(request.target);
    const std::string_view query = query_of(request.target);
    if (request.method == "POST" && path == "/token") return refresh(request);
    if (!authorised(request)) {
        return google_error(401, "authError", "Request had invalid authentication credentials.");
    }
    const std::string file_prefix = fmt::format("{}/", kFilesPath);
    if (request.method == "GET" && path == kFilesPath) return list(query);
    if (request.method == "GET" && path.starts_with(file_prefix)) {
        if (form_fields(query) != std::map<std::string, std::string>{{"alt", "media"}}) {
            return bad_request("download without alt=media");
        }
        return download(path.substr(file_prefix.size()));
    }
    if (request.method == "DELETE" && path.starts_with(file_prefix) && query.empty()) {
        return remove(path.substr(file_prefix.size()));
    }
    if (request.method == "POST" && path == fmt::format("/upload{}", kFilesPath)) {
        return create(request, query);
    }
    if (request.method == "GET" && path == "/drive/v3/about") return about();
    return bad_request(fmt::format("unknown route {}", route));
}

std::optional<FakeReply> FakeDrive::injected_fault(std::deque<Fault>& faults,
                                                   std::string_view route) {
    const auto fault = std::find_if(faults.begin(), faults.end(),
                                    [&](const Fault& f) { return route.starts_with(f.route); });
    if (fault == faults.end()) return std::nullopt;
    FakeReply reply = fault->reply;
    if (--fault->times == 0) faults.erase(fault);
    return reply;
}

bool FakeDrive::authorised(const FakeRequest& request) const {
    const auto header = request.headers.find("authorization");
    if (header == request.headers.end() || !header->second.starts_with("Bearer ")) return false;
    return valid_tokens_.contains(header->second.substr(7));
}

FakeReply FakeDrive::refresh(const FakeRequest& request) {
    const auto type = request.headers.find("content-type");
    if (type == request.headers.end() || type->second != "application/x-www-form-urlencoded") {
        return json_reply(400, {{"error", "invalid_request"}});
    }
    const std::map<std::string, std::string> fields = form_fields(request.body);
    const auto field = [&](const char* name) {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    if (field("grant_type") != "refresh_token" || field("client_id") != kFakeClientId ||
        field("client_secret") != kFakeClientSecret) {
        return json_reply(401, {{"error", "invalid_client"}});
    }
    if (field("refresh_token") != refresh_token_) {
        return json_reply(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}});
    }
    ++refreshes_;
    const std::string token = fmt::format("ya29.fake-access-{}", ++issued_);
    valid_tokens_.insert(token);
    json reply = {{"access_token", token},
                  {"expires_in", 3599},
                  {"scope", "https://www.googleapis.com/auth/drive.appdata"},
                  {"token_type", "Bearer"}};
    if (next_refresh_token_) {
        refresh_token_ = *next_refresh_token_;
        next_refresh_token_.reset();
        reply["refresh_token"] = refresh_token_;
    }
    return json_reply(200, reply);
}

FakeReply FakeDrive::list(std::string_view query) {
    std::map<std::string, std::string> fields = form_fields(query);
    if (fields["spaces"] != "appDataFolder") return bad_request("spaces must be appDataFolder");
    const std::optional<std::string> name = queried_name(fields["q"]);
    if (!name && fields["q"] != kFolderQuery) return bad_request("unexpected q");
    std::vector<const FakeDriveFile*> matches;
    for (const FakeDriveFile& file : files_) {
        if (!name || file.name == *name) matches.push_back(&file);
    }
    if (fields["orderBy"] == "createdTime desc") {
        std::reverse(matches.begin(), matches.end());
    } else if (!fields["orderBy"].empty()) {
        return bad_request("unexpected orderBy");
    }
    const std::size_t size = std::min<std::size_t>(std::stoul(fields["pageSize"]), page_limit_);
    const std::size_t start = fields["pageToken"].empty() ? 0 : std::stoul(fields["pageToken"]);
    const std::string& wanted = fields["fields"];
    json page_files = json::array();
    for (std::size_t i = start; i < std::min(matches.size(), start + size); ++i) {
        json entry = {{"id", matches[i]->id}, {"name", matches[i]->name}};
        if (wanted.find("createdTime") != std::string::npos) {
            entry["createdTime"] = matches[i]->created_time;
        }
        page_files.push_back(entry);
    }
    json page = {{"files", page_files}};
    if (start + size < matches.size() && wanted.find("nextPageToken") != std::string::npos) {
        page["nextPageToken"] = std::to_string(start + size);
    }
    return json_reply(200, page);
}

FakeReply FakeDrive::download(std::string_view id) {
    for (const FakeDriveFile& file : files_) {
        if (file.id == id) return reply_of(200, "application/octet-stream", file.content);
    }
    return google_error(404, "notFound", fmt::format("File not found: {}.", id));
}

FakeReply FakeDrive::remove(std::string_view id) {
    const std::size_t removed =
        std::erase_if(files_, [&](const FakeDriveFile& file) { return file.id == id; });
    if (removed == 0) return google_error(404, "notFound", fmt::format("File not found: {}.", id));
    return reply_of(204, "", "");
}

FakeReply FakeDrive::create(const FakeRequest& request, std::string_view query) {
    std::map<std::string, std::string> fields = form_fields(query);
    if (fields["uploadType"] != "multipart") return bad_request("uploadType must be multipart");
    const auto type = request.headers.find("content-type");
    constexpr std::string_view kRelated = "multipart/related; boundary=";
    if (type == request.headers.end() || !type->second.starts_with(kRelated)) {
        return bad_request("not multipart/related");
    }
    const auto parts =
        multipart_parts(request.body, std::string_view(type->second).substr(kRelated.size()));
    if (!parts || parts->size() != 2 ||
        (*parts)[0].first != "Content-Type: application/json; charset=UTF-8" ||
        (*parts)[1].first != "Content-Type: application/octet-stream") {
        return bad_request("malformed multipart body");
    }
    const json metadata = json::parse((*parts)[0].second, nullptr, false);
    if (!metadata.is_object() || metadata.size() != 2 || !metadata["name"].is_string() ||
        metadata["parents"] != json::array({"appDataFolder"})) {
        return bad_request("unexpected metadata");
    }
    const std::string id = new_file(metadata["name"].get<std::string>(), (*parts)[1].second);
    json reply = {{"id", id}};
    if (fields["fields"].find("createdTime") != std::string::npos) {
        reply["createdTime"] = files_.back().created_time;
    }
    return json_reply(200, reply);
}

FakeReply FakeDrive::about() const {
    std::uint64_t usage = 0;
    for (const FakeDriveFile& file : files_) usage += file.content.size();
    json quota = {{"usage", std::to_string(usage)}, {"usageInDrive", std::to_string(usage)}};
    if (storage_limit_) quota["limit"] = std::to_string(*storage_limit_);
    return json_reply(200, {{"storageQuota", quota}});
}

std::string FakeDrive::new_file(std::string_view name, std::string_view content) {
    const std::uint64_t sequence = ++issued_;
    std::string id = fmt::format("1FakeId{:06}", sequence);
    files_.push_back({id, std::string(name), time_of(sequence), std::string(content)});
    return id;
}

}  // namespace velmora::gdrive::testing
