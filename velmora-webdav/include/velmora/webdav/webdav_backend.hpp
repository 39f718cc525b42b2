#pragma once
// WebDavBackend: a StorageBackend on a folder of a WebDAV server (RFC 4918), reached with HTTP
// Basic authentication. Each object key is one resource below the base address, its folders
// collections that put creates on demand (MKCOL) and remembers for the life of the object.
//
// Keys and prefixes are percent-encoded into the URL; one holding a ".." segment, "?", "#" or
// a control character is refused with Backend before any request, and so is a key naming
// nothing (empty or only "/"). remove_prefix removes the prefix's collection in one DELETE and
// refuses an empty prefix (it would remove the whole base collection). Hrefs of a listing are
// percent-decoded and must lie below the listed folder; a listing answer that is not a whole
// multistatus document fails like any refused answer.
//
// Failures: a connect failure or time-out is Offline (StorageRefusal::Unreachable) after one
// attempt; a refused status, a broken reply or another client failure is Backend after the
// retry policy's attempts. A refused 401 (Credentials), 403 (Permission), or 404 or 409 of a
// PUT or MKCOL (FolderMissing) carries that StorageRefusal and a sentence saying so; any other
// names the request and the status ("PUT disks/d1/state: 500 Internal Server Error"). Every
// refused request goes to the diagnostic log so. A missing object is NotFound for get and
// success for remove and remove_prefix. A plain http address to another computer is refused at
// opening (StorageRefusal::PlainHttp). Only 2xx stores an object: a redirect is a failure.
// quota never fails (all absent when the server tells nothing). Neither the id nor any error
// text holds the password or the Authorization value.
//
// One object serves many concurrent operations from any thread; its only lock guards the set of
// created collections and is never held across a request or a pause.

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::webdav {

struct DavEntry;

class WebDavBackend final : public storage::StorageBackend {
  public:
    struct Settings {
        std::string id;
        std::string base_url;  // normalised, ends with "/"
        std::string base_path;
        std::string authorization;
        storage::RetryPolicy retry;
    };

    WebDavBackend(Settings settings, storage::HttpClient client);

    [[nodiscard]] std::string id() const override { return settings_.id; }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    // The reply's body written straight into the buffer; the hint is not used.
    Task<storage::Result<std::size_t>> get_into(std::string_view key,
                                                std::optional<std::string_view> hint,
                                                std::span<std::uint8_t> buffer) override;
    Task<storage::Result<void>> remove(std::string_view key) override;
    Task<storage::Result<storage::QuotaInfo>> quota() override;
    // Keys that begin with prefix: a prefix ending in "/" is walked as that folder, any other
    // from its parent folder, taking only the members that begin with it.
    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override;
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override;
    [[nodiscard]] bool prefix_is_folder() const override { return true; }

  private:
    [[nodiscard]] storage::HttpRequest request(storage::HttpMethod method,
                                               std::string_view relative_path) const;
    template <class T, class Judge>
    Task<storage::Result<T>> exchange(const storage::HttpRequest& request, Judge judge) const;

    Task<storage::Result<void>> make_parent_collections(std::string_view key);
    Task<storage::Result<void>> make_collection(const std::string& path);
    Task<storage::Result<std::vector<DavEntry>>> list_folder(const std::string& folder) const;

    [[nodiscard]] bool collection_known(const std::string& path);
    void remember_collection(const std::string& path);
    void forget_collections_under(std::string_view prefix);

    Settings settings_;
    storage::HttpClient client_;
    std::mutex collections_mutex_;
    std::set<std::string> created_collections_;  // guarded by collections_mutex_
};

// Opens the back end: id as given but without user information ("user:password@") of an
// address; base address normalised (blanks trimmed, final "/") and likewise cleaned; the
// Authorization value from username and password; an HTTP client with request_timeout and a
// connect time-out of 10 s. No request is sent. A base address that is neither https nor
// plain http to this computer (storage/credential_transport.hpp) is refused with Backend
// "indirizzo WebDAV non ammesso: ..."; a client that cannot be built gives the client's
// failure as Offline or Backend.
[[nodiscard]] storage::Result<std::shared_ptr<WebDavBackend>> webdav_backend_new(
    std::string_view id, std::string_view base_url, std::string_view username,
    std::string_view password, storage::RetryPolicy retry,
    std::chrono::milliseconds request_timeout);

}  // namespace velmora::webdav
