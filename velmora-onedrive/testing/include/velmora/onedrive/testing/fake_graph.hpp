#pragma once
// FakeGraph: the part of Microsoft Graph and of the identity platform's token endpoint that
// the OneDrive back end speaks, on 127.0.0.1 in the test process. It keeps files by path in
// memory (folders are implied by the paths, as Graph creates them on upload) and answers:
//   POST /common/oauth2/v2.0/token              refresh grant; 400 invalid_grant for a
//                                               refresh token it did not issue
//   GET  /v1.0/me/drive?$select=quota           used = bytes stored
//   GET  .../approot:/{path}:/content           302 to /download/{path} (no token needed)
//   PUT  .../approot:/{path}:/content           simple upload
//   POST .../approot:/{path}:/createUploadSession, then PUT/DELETE /upload/{n}
//   GET  .../approot[:/{path}:]/children        pages of page_size items with @odata.nextLink
//   DELETE .../approot:/{path}                  a file or a whole folder
// Graph requests need a bearer token it issued and has not expired (401 otherwise).
// Faults: a request whose "METHOD target" contains a text is answered with a reply of the
// test's choosing (a status, headers, a body cut short), once per queued fault.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <velmora/onedrive/onedrive_backend.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::onedrive::testing {

using storage::testing::FakeReply;
using storage::testing::FakeRequest;

inline constexpr std::string_view kClientId = "11111111-2222-3333-4444-555555555555";
inline constexpr std::string_view kLinkedRefreshToken = "rt-linked";

class FakeGraph {
  public:
    FakeGraph();

    // A back end on this server with a fast retry policy (pauses of 1 ms and 2 ms).
    [[nodiscard]] std::shared_ptr<OneDriveBackend> backend(
        std::string_view refresh_token = kLinkedRefreshToken,
        storage::RefreshTokenRotated on_rotated = {});
    [[nodiscard]] OneDriveOptions options() const;
    [[nodiscard]] std::string url(std::string_view path) const { return server_.url(path); }

    // Answers a coming request whose "METHOD target" contains `match` with `reply`: the
    // next such request, or the one after `skip` more of them were answered as usual.
    void fail_next(std::string match, FakeReply reply, std::size_t skip = 0);
    // Every access token issued so far stops being accepted.
    void expire_tokens();
    // Token replies carry a new refresh token, which replaces the old one.
    void rotate_refresh_tokens();
    void set_page_size(std::size_t items);

    void store(const std::string& path, std::string content);
    [[nodiscard]] std::map<std::string, std::string> files() const;
    [[nodiscard]] std::size_t refreshes() const;

    // "METHOD target" of every request, token requests included, in order.
    [[nodiscard]] std::vector<std::string> sent() const;
    [[nodiscard]] std::vector<FakeRequest> requests() const { return server_.requests(); }

  private:
    struct Fault {
        std::string match;
        FakeReply reply;
        std::size_t skip = 0;
    };
    struct Session {
        std::string path;
        std::string received;
    };

    FakeReply answer(const FakeRequest& request);
    std::optional<FakeReply> injected_fault(const FakeRequest& request);
    FakeReply token(const FakeRequest& request);
    FakeReply graph(const FakeRequest& request, std::string_view path, std::string_view query);
    FakeReply item(const FakeRequest& request, const std::string& item_path,
                   std::string_view action, std::string_view query);
    FakeReply children(const std::string& folder, std::string_view target_path,
                       std::string_view query);
    FakeReply upload_piece(const FakeRequest& request, const std::string& id);
    FakeReply remove(const std::string& item_path);
    FakeReply quota() const;

    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;        // guarded by mutex_
    std::map<std::string, Session> sessions_;         // guarded by mutex_
    std::deque<Fault> faults_;                        // guarded by mutex_
    std::set<std::string> access_tokens_;             // guarded by mutex_
    std::string refresh_token_{kLinkedRefreshToken};  // guarded by mutex_
    bool rotate_ = false;                             // guarded by mutex_
    std::size_t page_size_ = 999;                     // guarded by mutex_
    std::size_t issued_ = 0;                          // guarded by mutex_
    std::size_t sessions_opened_ = 0;                 // guarded by mutex_
    storage::testing::FakeHttpServer server_;
};

}  // namespace velmora::onedrive::testing
