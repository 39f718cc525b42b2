#pragma once
// FakeDrive: an in-memory Google Drive application-data folder and Google's token endpoint,
// served on 127.0.0.1 by a FakeHttpServer, for the tests of the Drive back end.
//
// Routes: POST /token (refresh-token grant, form body), and with a valid bearer token:
// GET /drive/v3/files (q is either the folder query or "name = '<escaped>' and <folder query>";
// pageSize, pageToken, fields and orderBy "createdTime desc" honoured), GET
// /drive/v3/files/<id>?alt=media, DELETE /drive/v3/files/<id>, POST /upload/drive/v3/files
// (uploadType=multipart, checked part by part) and GET /drive/v3/about. Replies carry only the
// members that `fields` asks for. A request the fake does not understand is answered 400.
//
// Faults: fail_next answers the next requests of a route with a reply of the test's choosing (a
// status, a body cut short, a delay); delay_next holds back genuine replies; expire_access_tokens
// makes every token issued so far fail with 401; rotate_refresh_token makes refreshes hand back a
// new refresh token; page_limit cuts pages short of the asked size. Files can also be added and
// removed behind the back end's back.
//
// Threads: the server's threads and the test's share the state under one mutex.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::gdrive::testing {

inline constexpr std::string_view kFakeClientId =
    "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
inline constexpr std::string_view kFakeClientSecret = "GOCSPX-abcdefghijklmnopqrstuvwxyz01";
inline constexpr std::string_view kFakeRefreshToken = "1//0fake-refresh-token";

struct FakeDriveFile {
    std::string id;
    std::string name;
    std::string created_time;
    std::string content;
};

class FakeDrive {
  public:
    FakeDrive();

    // Scheme and authority of the server, for both the API and the token endpoint.
    [[nodiscard]] std::string origin() const;

    // The next `times` requests whose "METHOD path" begins with route get reply instead.
    void fail_next(std::string route, storage::testing::FakeReply reply, int times = 1);
    // The next `times` requests of a route are served as usual, their replies held back.
    void delay_next(std::string route, std::chrono::milliseconds delay, int times = 1);
    void expire_access_tokens();
    void rotate_refresh_token(std::string next);
    void set_page_limit(std::size_t files);
    void set_storage_limit(std::optional<std::uint64_t> bytes);

    // A file written by other means (another device); answers its id.
    std::string add_file(std::string_view name, std::string_view content);
    void remove_file(std::string_view id);

    [[nodiscard]] std::vector<FakeDriveFile> files() const;
    [[nodiscard]] std::vector<std::string> names() const;  // in creation order
    // "METHOD path?query" of every request received, token requests included.
    [[nodiscard]] std::vector<std::string> sent() const;
    [[nodiscard]] std::vector<storage::testing::FakeRequest> requests() const;
    [[nodiscard]] std::size_t count(std::string_view route) const;
    [[nodiscard]] int refreshes() const;

  private:
    struct Fault {
        std::string route;
        storage::testing::FakeReply reply;
        int times;
    };

    storage::testing::FakeReply answer(const storage::testing::FakeRequest& request);
    storage::testing::FakeReply serve(const storage::testing::FakeRequest& request);
    storage::testing::FakeReply refresh(const storage::testing::FakeRequest& request);
    storage::testing::FakeReply list(std::string_view query);
    storage::testing::FakeReply download(std::string_view id);
    storage::testing::FakeReply remove(std::string_view id);
    storage::testing::FakeReply create(const storage::testing::FakeRequest& request,
                                       std::string_view query);
    storage::testing::FakeReply about() const;
    static std::optional<storage::testing::FakeReply> injected_fault(std::deque<Fault>& faults,
                                                                     std::string_view route);
    [[nodiscard]] bool authorised(const storage::testing::FakeRequest& request) const;
    std::string new_file(std::string_view name, std::string_view content);

    mutable std::mutex mutex_;
    std::vector<FakeDriveFile> files_;  // guarded by mutex_, in creation order
    std::deque<Fault> faults_;          // guarded by mutex_
    std::deque<Fault> delays_;          // guarded by mutex_; only the replies' delays count
    std::set<std::string> valid_tokens_;
    std::string refresh_token_{kFakeRefreshToken};
    std::optional<std::string> next_refresh_token_;
    std::size_t page_limit_ = 1000;
    std::optional<std::uint64_t> storage_limit_ = std::uint64_t{15} << 30;
    std::uint64_t issued_ = 0;  // files and tokens made so far
    int refreshes_ = 0;
    storage::testing::FakeHttpServer server_;  // last: stops before the state above goes
};

}  // namespace velmora::gdrive::testing
