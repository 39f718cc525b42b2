#include <velmora/onedrive/testing/fake_graph.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <velmora/storage/percent_encoding.hpp>

namespace velmora::onedrive::testing {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kApproot = "/v1.0/me/drive/special/approot";
constexpr std::uint64_t kTotalBytes = 5'000'000'000;

std::string percent_decode(std::string_view text, bool plus_is_blank = false) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size()) {
            decoded +=
                static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
            at += 2;
        } else if (plus_is_blank && text[at] == '+') {
            decoded += ' ';
        } else {
            decoded += text[at];
        }
    }
    return decoded;
}

std::map<std::string, std::string> form_fields(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        const std::size_t amp = std::min(body.find('&'), body.size());
        const std::string_view field = body.substr(0, amp);
        const std::size_t equals = field.find('=');
        fields[percent_decode(field.substr(0, equals), true)] =
            equals == std::string_view::npos ? "" : percent_decode(field.substr(equals + 1), true);
        body.remove_prefix(std::min(amp + 1, body.size()));
    }
    return fields;
}

FakeReply json_reply(unsigned status, const json& body) {
    return {status, {{"Content-Type", "application/json"}}, body.dump()};
}

FakeReply graph_error(unsigned status, std::string_view code) {
    return json_reply(status, {{"error", {{"code", code}, {"message", "fake Graph"}}}});
}

bool below(const std::string& path, const std::string& folder) {
    return folder.empty() || path.starts_with(folder + "/");
}

// "bytes a-b/t"
std::optional<std::array<std::size_t, 3>> parse_range(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t total = 0;
    if (std::sscanf(std::string(text).c_str(), "bytes %zu-%zu/%zu", &first, &last, &total) != 3) {
        return std::nullopt;
    }
    return std::array{first, last, total};
}

}  // namespace

FakeGraph::FakeGraph() : server_([this](const FakeRequest& request) { return answer(request); }) {}

OneDriveOptions FakeGraph::options() const {
    OneDriveOptions options;
    options.graph_origin = server_.url("");
    options.login_origin = server_.url("");
    options.retry = storage::RetryPolicy{1ms, 3, 2};
    return options;
}

std::shared_ptr<OneDriveBackend> FakeGraph::backend(std::string_view refresh_token,
                                                    storage::RefreshTokenRotated on_rotated) {
    OneDriveOptions settings = options();
    settings.on_refresh_token_rotated = std::move(on_rotated);
    return *onedrive_backend_new("onedrive:byo", std::string(kClientId), refresh_token,
                                 std::move(settings));
}

void FakeGraph::fail_next(std::string match, FakeReply reply, std::size_t skip) {
    const std::lock_guard lock(mutex_);
    faults_.push_back({std::move(match), std::move(reply), skip});
}

void FakeGraph::expire_tokens() {
    const std::lock_guard lock(mutex_);
    access_tokens_.clear();
}

void FakeGraph::rotate_refresh_tokens() {
    const std::lock_guard lock(mutex_);
    rotate_ = true;
}

void FakeGraph::set_page_size(std::size_t items) {
    const std::lock_guard lock(mutex_);
    page_size_ = items;
}

void FakeGraph::store(const std::string& path, std::string content) {
    const std::lock_guard lock(mutex_);
    files_[path] = std::move(content);
}

std::map<std::string, std::string> FakeGraph::files() const {
    const std::lock_guard lock(mutex_);
    return files_;
}

std::size_t FakeGraph::refreshes() const {
    const std::lock_guard lock(mutex_);
    return issued_;
}

std::vector<std::string> FakeGraph::sent() const {
    std::vector<std::string> lines;
    for (const FakeRequest& request : server_.requests()) {
        lines.push_back(request.method + " " + request.target);
    }
    return lines;
}

std::optional<FakeReply> FakeGraph::injected_fault(const FakeRequest& request) {
    const std::string line = request.method + " " + request.target;
    const auto fault = std::ranges::find_if(
        faults_, [&](const Fault& queued) { return line.find(queued.match) != std::string::npos; });
    if (fault == faults_.end()) return std::nullopt;
    if (fault->skip > 0) {
        --fault->skip;
        return std::nullopt;
    }
    FakeReply reply = std::move(fault->reply);
    faults_.erase(fault);
    return reply;
}

FakeReply FakeGraph::answer(const FakeRequest& request) {
    const std::lock_guard lock(mutex_);
    if (std::optional<FakeReply> fault = injected_fault(request)) return std::move(*fault);
    const std::size_t question = request.target.find('?');
    const std::string_view target(request.target);
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string::npos ? std::string_view() : target.substr(question + 1);
    if (path == "/common/oauth2/v2.0/token" && request.method == "POST") return token(request);
    if (path.starts_with("/download/") && request.method == "GET") {
        const auto file = files_.find(percent_decode(path.substr(10)));
        if (file == files_.end()) return graph_error(404, "itemNotFound");
        return {200, {{"Content-Type", "application/octet-stream"}}, file->second};
    }
    if (path.starts_with("/upload/")) return upload_piece(request, std::string(path.substr(8)));
    if (path.starts_with("/v1.0/")) return graph(request, path, query);
    return {404, {}, "no route"};
}

FakeReply FakeGraph::token(const FakeRequest& request) {
    const std::map<std::string, std::string> form = form_fields(request.body);
    const auto field = [&](const char* name) {
        const auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    if (field("grant_type") != "refresh_token" || field("client_id") != kClientId ||
        field("scope") != "Files.ReadWrite.AppFolder offline_access") {
        return json_reply(400, {{"error", "invalid_request"}});
    }
    if (field("refresh_token") != refresh_token_) {
        return json_reply(400, {{"error", "invalid_grant"},
                                {"error_description", "AADSTS70000: the grant is invalid"}});
    }
    const std::string access = fmt::format("at-{}", ++issued_);
    access_tokens_.insert(access);
    json reply = {{"token_type", "Bearer"}, {"expires_in", 3600}, {"access_token", access}};
    if (rotate_) {
        refresh_token_ = fmt::format("rt-{}", issued_);
        reply["refresh_token"] = refresh_token_;
    }
    return json_reply(200, reply);
}

FakeReply FakeGraph::graph(const FakeRequest& request, std::string_view path,
                           std::string_view query) {
    const auto authorization = request.headers.find("authorization");
    if (authorization == request.headers.end() || !authorization->second.starts_with("Bearer ") ||
        !access_tokens_.contains(authorization->second.substr(7))) {
        return graph_error(401, "InvalidAuthenticationToken");
    }
    if (path == "/v1.0/me/drive" && request.method == "GET") return quota();
    if (path == std::string(kApproot) + "/children" && request.method == "GET") {
        return children("", path, query);
    }
    const std::string addressed = std::string(kApproot) + ":/";
    if (!path.starts_with(addressed)) return graph_error(400, "invalidRequest");
    const std::string_view rest = path.substr(addressed.size());
    const std::size_t colon = rest.rfind(":/");
    if (colon == std::string_view::npos) {
        if (request.method == "DELETE") return remove(percent_decode(rest));
        return graph_error(400, "invalidRequest");
    }
    return item(request, percent_decode(rest.substr(0, colon)), rest.substr(colon + 2), query);
}

FakeReply FakeGraph::item(const FakeRequest& request, const std::string& item_path,
                          std::string_view action, std::string_view query) {
    if (action == "content" && request.method == "GET") {
        if (!files_.contains(item_path)) return graph_error(404, "itemNotFound");
        return {302,
                {{"Location", server_.url("/download/" + storage::percent_encode_path(item_path))}},
                ""};
    }
    if (action == "content" && request.method == "PUT") {
        if (query != "@microsoft.graph.conflictBehavior=replace") {
            return graph_error(409, "nameAlreadyExists");
        }
        files_[item_path] = request.body;
        return json_reply(201, {{"name", item_path}, {"size", request.body.size()}});
    }
    if (action == "createUploadSession" && request.method == "POST") {
        if (request.body != R"({"item":{"@microsoft.graph.conflictBehavior":"replace"}})") {
            return graph_error(400, "invalidRequest");
        }
        const std::string id = std::to_string(++sessions_opened_);
        sessions_[id] = {item_path, ""};
        return json_reply(200, {{"uploadUrl", server_.url("/upload/" + id)},
                                {"expirationDateTime", "2030-01-01T00:00:00Z"}});
    }
    if (action == "children" && request.method == "GET") {
        return children(item_path, request.target.substr(0, request.target.find('?')), query);
    }
    return graph_error(400, "invalidRequest");
}

FakeReply FakeGraph::children(const std::string& folder, std::string_view target_path,
                              std::string_view query) {
    std::map<std::string, bool> members;  // name -> is folder
    for (const auto& [path, content] : files_) {
        if (!below(path, folder)) continue;
        const std::string rest = folder.empty() ? path : path.substr(folder.size() + 1);
        const std::size_t slash = rest.find('/');
        members[rest.substr(0, slash)] = slash != std::string::npos;
    }
    if (!folder.empty() && members.empty()) return graph_error(404, "itemNotFound");
    std::size_t skip = 0;
    if (query.starts_with("%24skiptoken=")) skip = std::stoul(std::string(query.substr(13)));
    json value = json::array();
    std::size_t index = 0;
    for (const auto& [name, is_folder] : members) {
        if (index++ < skip || value.size() == page_size_) continue;
        json entry = {{"name", name}};
        entry[is_folder ? "folder" : "file"] = json::object();
        value.push_back(entry);
    }
    json page = {{"value", value}};
    if (skip + value.size() < members.size()) {
        page["@odata.nextLink"] =
            server_.url(fmt::format("{}?%24skiptoken={}", target_path, skip + value.size()));
    }
    return json_reply(200, page);
}

FakeReply FakeGraph::upload_piece(const FakeRequest& request, const std::string& id) {
    const auto session = sessions_.find(id);
    if (session == sessions_.end()) return graph_error(404, "itemNotFound");
    if (request.method == "DELETE") {
        sessions_.erase(session);
        return {204, {}, ""};
    }
    const auto range_header = request.headers.find("content-range");
    const auto range =
        range_header == request.headers.end() ? std::nullopt : parse_range(range_header->second);
    std::string& received = session->second.received;
    if (request.method != "PUT" || !range || (*range)[0] != received.size() ||
        (*range)[1] + 1 - (*range)[0] != request.body.size()) {
        return graph_error(416, "invalidRange");
    }
    received += request.body;
    if (received.size() < (*range)[2]) {
        return json_reply(202, {{"nextExpectedRanges", {fmt::format("{}-", received.size())}}});
    }
    files_[session->second.path] = std::move(received);
    sessions_.erase(session);
    return json_reply(201, {{"name", id}});
}

FakeReply FakeGraph::remove(const std::string& item_path) {
    const std::size_t removed = std::erase_if(files_, [&](const auto& file) {
        return file.first == item_path || below(file.first, item_path);
    });
    if (removed == 0) return graph_error(404, "itemNotFound");
    return {204, {}, ""};
}

FakeReply FakeGraph::quota() const {
    std::uint64_t used = 0;
    for (const auto& [path, content] : files_) used += content.size();
    return json_reply(200, {{"id", "drive"},
                            {"quota",
                             {{"used", used},
                              {"total", kTotalBytes},
                              {"remaining", kTotalBytes - used},
                              {"state", "normal"}}}});
}

}  // namespace velmora::onedrive::testing
