#pragma once
// FakeDropbox: an in-process stand-in for the provider's API v2 on 127.0.0.1, written from its
// published interface, for the back end's tests. It serves the token endpoint (refresh-token
// grant), upload and download (arguments in "Dropbox-API-Arg"), delete_v2 of a file or a whole
// folder, recursive list_folder with cursor paging (folder entries included, as the service
// sends them) and get_space_usage, with the service's 409 error bodies. Paths compare
// case-insensitively, as the service does.
//
// Tests steer it: the refresh token it accepts (optionally rotated on every refresh), expiring
// every access token issued so far, the page size of listings, a team allocation, and faults:
// the next requests to a path answered with a given reply (a status, a retry-after header, a
// body cut short). Every request is recorded. Thread-safe; one connection thread per client.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::dropbox::testing {

using storage::testing::FakeReply;
using storage::testing::FakeRequest;

class FakeDropbox {
  public:
    static constexpr std::string_view kAppKey = "appkey000000000";
    static constexpr std::uint64_t kAllocated = 2'000'000'000;

    explicit FakeDropbox(std::string refresh_token = "refresh-0")
        : refresh_token_(std::move(refresh_token)),
          server_([this](const FakeRequest& request) { return handle(request); }) {}

    [[nodiscard]] std::string origin() const {
        return "http://127.0.0.1:" + std::to_string(server_.port());
    }

    void rotate_refresh_tokens() {
        const std::lock_guard lock(mutex_);
        rotate_ = true;
    }
    [[nodiscard]] std::string refresh_token() const {
        const std::lock_guard lock(mutex_);
        return refresh_token_;
    }
    // Every access token issued so far stops working (401), as after its expiry.
    void expire_access_tokens() {
        const std::lock_guard lock(mutex_);
        access_tokens_.clear();
    }
    void set_page_size(std::size_t entries) {
        const std::lock_guard lock(mutex_);
        page_size_ = entries;
    }
    void use_team_allocation() {
        const std::lock_guard lock(mutex_);
        team_allocation_ = true;
    }
    // The next `count` requests to path are answered with reply instead of being served.
    void fail_next(std::string path, FakeReply reply, int count = 1) {
        const std::lock_guard lock(mutex_);
        for (int i = 0; i < count; ++i) faults_.push_back({path, reply});
    }

    [[nodiscard]] std::vector<FakeRequest> requests() const { return server_.requests(); }
    [[nodiscard]] std::vector<FakeRequest> requests_to(std::string_view path) const {
        std::vector<FakeRequest> matching;
        for (FakeRequest& request : server_.requests()) {
            if (request.target == path) matching.push_back(std::move(request));
        }
        return matching;
    }
    [[nodiscard]] std::size_t refresh_count() const { return requests_to("/oauth2/token").size(); }

    // The stored files by their displayed path ("/disks/d1/state").
    [[nodiscard]] std::vector<std::string> file_paths() const {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> paths;
        for (const auto& [lower, file] : files_) paths.push_back(file.display);
        return paths;
    }

  private:
    struct File {
        std::string display;
        std::string content;
    };
    struct Fault {
        std::string path;
        FakeReply reply;
    };

    static std::string lower(std::string_view text) {
        std::string result(text);
        for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return result;
    }

    static FakeReply json_reply(unsigned status, const nlohmann::json& body) {
        return {status, {{"Content-Type", "application/json"}}, body.dump(), {}, false};
    }

    static FakeReply conflict(std::string_view tag, std::string_view detail) {
        nlohmann::json error = {{".tag", tag}, {std::string(tag), {{".tag", detail}}}};
        return json_reply(409,
                          {{"error_summary", std::string(tag) + "/" + std::string(detail) + "/.."},
                           {"error", error}});
    }

    static std::string form_decode(std::string_view text) {
        std::string decoded;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                decoded +=
                    static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                decoded += text[i] == '+' ? ' ' : text[i];
            }
        }
        return decoded;
    }

    static std::map<std::string, std::string> form_fields(std::string_view body) {
        std::map<std::string, std::string> fields;
        while (!body.empty()) {
            const auto amp = body.find('&');
            const std::string_view pair = body.substr(0, amp);
            const auto equals = pair.find('=');
            fields[form_decode(pair.substr(0, equals))] =
                equals == pair.npos ? "" : form_decode(pair.substr(equals + 1));
            if (amp == body.npos) break;
            body.remove_prefix(amp + 1);
        }
        return fields;
    }

    FakeReply handle(const FakeRequest& request) {
        const std::lock_guard lock(mutex_);
        const auto fault = std::ranges::find(faults_, request.target, &Fault::path);
        if (fault != faults_.end()) {
            FakeReply reply = fault->reply;
            faults_.erase(fault);
            return reply;
        }
        if (request.method != "POST") return {405, {}, "", {}, false};
        if (request.target == "/oauth2/token") return refresh(request);
        const auto authorization = request.headers.find("authorization");
        if (authorization == request.headers.end() ||
            !access_tokens_.contains(authorization->second)) {
            return json_reply(401, {{"error_summary", "expired_access_token/"},
                                    {"error", {{".tag", "expired_access_token"}}}});
        }
        if (request.target == "/2/files/upload") return upload(request);
        if (request.target == "/2/files/download") return download(request);
        if (request.target == "/2/files/delete_v2") return remove(request);
        if (request.target == "/2/files/list_folder") return list_folder(request);
        if (request.target == "/2/files/list_folder/continue") return list_continue(request);
        if (request.target == "/2/users/get_space_usage") return space_usage();
        return {404, {}, "unknown endpoint", {}, false};
    }

    FakeReply refresh(const FakeRequest& request) {
        const std::map<std::string, std::string> form = form_fields(request.body);
        if (form.count("grant_type") == 0 || form.at("grant_type") != "refresh_token" ||
            form.count("client_id") == 0 || form.at("client_id") != kAppKey) {
            return json_reply(400, {{"error", "invalid_request"}});
        }
        if (form.count("refresh_token") == 0 || form.at("refresh_token") != refresh_token_) {
            return json_reply(400, {{"error", "invalid_grant"},
                                    {"error_description", "refresh token is invalid or revoked"}});
        }
        const std::string token = "access-" + std::to_string(++issued_);
        access_tokens_.insert("Bearer " + token);
        nlohmann::json reply = {
            {"access_token", token}, {"token_type", "bearer"}, {"expires_in", 14400}};
        if (rotate_) {
            refresh_token_ = "refresh-" + std::to_string(issued_);
            reply["refresh_token"] = refresh_token_;
        }
        return json_reply(200, reply);
    }

    static std::optional<nlohmann::json> argument(const FakeRequest& request, bool in_header) {
        std::string text;
        if (in_header) {
            const auto arg = request.headers.find("dropbox-api-arg");
            if (arg == request.headers.end()) return std::nullopt;
            text = arg->second;
        } else {
            const auto type = request.headers.find("content-type");
            if (type == request.headers.end() || type->second != "application/json") {
                return std::nullopt;
            }
            text = request.body;
        }
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object()) return std::nullopt;
        return parsed;
    }

    static FakeReply bad_argument() { return {400, {}, "Error in call: bad argument", {}, false}; }

    nlohmann::json metadata(const File& file) const {
        return {{".tag", "file"},
                {"name", file.display.substr(file.display.rfind('/') + 1)},
                {"path_display", file.display},
                {"path_lower", lower(file.display)},
                {"size", file.content.size()}};
    }

    FakeReply upload(const FakeRequest& request) {
        const std::optional<nlohmann::json> arg = argument(request, true);
        const auto type = request.headers.find("content-type");
        if (!arg || !(*arg)["path"].is_string() || (*arg)["mode"] != "overwrite" ||
            type == request.headers.end() || type->second != "application/octet-stream") {
            return bad_argument();
        }
        const std::string path = (*arg)["path"];
        File& file = files_[lower(path)];
        file = {path, request.body};
        return json_reply(200, metadata(file));
    }

    FakeReply download(const FakeRequest& request) {
        const std::optional<nlohmann::json> arg = argument(request, true);
        if (!arg || !(*arg)["path"].is_string()) return bad_argument();
        const auto file = files_.find(lower((*arg)["path"].get<std::string>()));
        if (file == files_.end()) return conflict("path", "not_found");
        return {200,
                {{"Content-Type", "application/octet-stream"},
                 {"Dropbox-API-Result", metadata(file->second).dump()}},
                file->second.content,
                {},
                false};
    }

    FakeReply remove(const FakeRequest& request) {
        const std::optional<nlohmann::json> arg = argument(request, false);
        if (!arg || !(*arg)["path"].is_string()) return bad_argument();
        const std::string path = lower((*arg)["path"].get<std::string>());
        if (path.empty() || path == "/") return bad_argument();
        if (const auto file = files_.find(path); file != files_.end()) {
            nlohmann::json reply = {{"metadata", metadata(file->second)}};
            files_.erase(file);
            return json_reply(200, reply);
        }
        const std::size_t removed = std::erase_if(
            files_, [&](const auto& entry) { return entry.first.starts_with(path + "/"); });
        if (removed == 0) return conflict("path_lookup", "not_found");
        return json_reply(200, {{"metadata", {{".tag", "folder"}, {"path_lower", path}}}});
    }

    // Folder entries for every folder between the listed one and each file, then the files.
    std::vector<nlohmann::json> entries_under(const std::string& folder) const {
        std::set<std::string> folders;
        std::vector<nlohmann::json> entries;
        for (const auto& [path, file] : files_) {
            if (!folder.empty() && !path.starts_with(folder + "/")) continue;
            for (auto slash = path.find('/', folder.size() + 1); slash != path.npos;
                 slash = path.find('/', slash + 1)) {
                if (folders.insert(path.substr(0, slash)).second) {
                    entries.push_back({{".tag", "folder"},
                                       {"path_display", file.display.substr(0, slash)},
                                       {"path_lower", path.substr(0, slash)}});
                }
            }
            entries.push_back(metadata(file));
        }
        return entries;
    }

    FakeReply page_from(std::vector<nlohmann::json> entries) {
        const std::size_t size = std::min(page_size_, entries.size());
        std::vector<nlohmann::json> page(entries.begin(),
                                         entries.begin() + static_cast<long>(size));
        entries.erase(entries.begin(), entries.begin() + static_cast<long>(size));
        const std::string cursor = "cursor-" + std::to_string(cursors_.size());
        const bool more = !entries.empty();
        cursors_[cursor] = std::move(entries);
        return json_reply(200, {{"entries", page}, {"cursor", cursor}, {"has_more", more}});
    }

    FakeReply list_folder(const FakeRequest& request) {
        const std::optional<nlohmann::json> arg = argument(request, false);
        if (!arg || !(*arg)["path"].is_string() || (*arg)["recursive"] != true) {
            return bad_argument();
        }
        const std::string folder = lower((*arg)["path"].get<std::string>());
        if (folder == "/") return bad_argument();  // the service names the root ""
        std::vector<nlohmann::json> entries = entries_under(folder);
        if (!folder.empty() && entries.empty()) return conflict("path", "not_found");
        return page_from(std::move(entries));
    }

    FakeReply list_continue(const FakeRequest& request) {
        const std::optional<nlohmann::json> arg = argument(request, false);
        if (!arg || !(*arg)["cursor"].is_string()) return bad_argument();
        const auto cursor = cursors_.find((*arg)["cursor"].get<std::string>());
        if (cursor == cursors_.end()) return conflict("reset", "reset");
        return page_from(cursor->second);
    }

    FakeReply space_usage() const {
        std::uint64_t used = 0;
        for (const auto& [path, file] : files_) used += file.content.size();
        nlohmann::json allocation =
            team_allocation_
                ? nlohmann::json{{".tag", "team"}, {"used", used}, {"allocated", kAllocated}}
                : nlohmann::json{{".tag", "individual"}, {"allocated", kAllocated}};
        return json_reply(200, {{"used", used}, {"allocation", allocation}});
    }

    mutable std::mutex mutex_;
    std::string refresh_token_;                                   // guarded by mutex_
    bool rotate_ = false;                                         // guarded by mutex_
    int issued_ = 0;                                              // guarded by mutex_
    std::set<std::string> access_tokens_;                         // guarded by mutex_
    std::size_t page_size_ = 3;                                   // guarded by mutex_
    bool team_allocation_ = false;                                // guarded by mutex_
    std::deque<Fault> faults_;                                    // guarded by mutex_
    std::map<std::string, File> files_;                           // guarded by mutex_
    std::map<std::string, std::vector<nlohmann::json>> cursors_;  // guarded by mutex_
    storage::testing::FakeHttpServer server_;  // last: serves as soon as it is built
};

}  // namespace velmora::dropbox::testing
