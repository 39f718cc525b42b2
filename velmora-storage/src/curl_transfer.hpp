#pragma once
// CurlTransfer: one request's curl easy handle with everything its callbacks touch: the
// borrowed request body, the reply being gathered under its size bound, and the error buffer.
// Built on the caller's thread, then driven only by CurlEngine until it completes.

#include <curl/curl.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <velmora/storage/http_client.hpp>

namespace velmora::storage::detail {

class CurlTransfer {
  public:
    // Build when the request cannot be expressed (a header with a line break, an option
    // refused by curl).
    [[nodiscard]] static std::expected<std::unique_ptr<CurlTransfer>, HttpError> prepare(
        const HttpRequest& request, const HttpClientOptions& options);

    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    [[nodiscard]] CURL* easy() const { return easy_; }

    // The reply, or the classified failure, once curl reports the transfer done with code.
    [[nodiscard]] HttpResult finish(CURLcode code);

  private:
    CurlTransfer(std::span<const std::uint8_t> body, std::size_t max_response_bytes,
                 std::optional<std::span<std::uint8_t>> body_into);

    [[nodiscard]] bool configure(const HttpRequest& request, const HttpClientOptions& options);
    [[nodiscard]] HttpErrorKind failure_kind(CURLcode code) const;

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* self);
    static int on_seek(void* self, curl_off_t offset, int origin);
    void take_header_line(std::string_view line);
    void reserve_for(const HttpHeader& header);
    [[nodiscard]] bool writes_into_buffer() const;

    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    std::span<const std::uint8_t> body_;
    std::size_t sent_ = 0;
    std::size_t max_response_bytes_;
    std::optional<std::span<std::uint8_t>> body_into_;
    std::size_t limit_passed_ = 0;  // the bound a body went over
    bool oversized_ = false;
    bool reply_headers_read_ = false;
    std::uint16_t current_status_ = 0;
    HttpResponse response_;
    char error_[CURL_ERROR_SIZE] = {};
};

// Starts libcurl once per process; false when it cannot start.
[[nodiscard]] bool ensure_curl_started();

}  // namespace velmora::storage::detail
