#include "curl_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/http_status.hpp>

namespace velmora::storage::detail {

namespace {

bool holds_line_break(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool has_body(const HttpRequest& request) {
    return !request.body.empty() || request.method == HttpMethod::Put ||
           request.method == HttpMethod::Post;
}

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool ensure_curl_started() {
    static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return started;
}

CurlTransfer::CurlTransfer(std::span<const std::uint8_t> body, std::size_t max_response_bytes,
                           std::optional<std::span<std::uint8_t>> body_into)
    : body_(body), max_response_bytes_(max_response_bytes), body_into_(body_into) {}

CurlTransfer::~CurlTransfer() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    for (curl_slist* entry = header_list_; entry != nullptr; entry = entry->next) {
        explicit_bzero(entry->data, std::strlen(entry->data));
    }
    curl_slist_free_all(header_list_);
}

std::expected<std::unique_ptr<CurlTransfer>, HttpError> CurlTransfer::prepare(
    const HttpRequest& request, const HttpClientOptions& options) {
    if (holds_line_break(request.url)) {
        return std::unexpected(HttpError{HttpErrorKind::Build, "indirizzo non valido"});
    }
    for (const HttpHeader& header : request.headers) {
        if (header.name.empty() || holds_line_break(header.name) ||
            holds_line_break(header.value) || header.name.find(':') != std::string::npos) {
            return std::unexpected(HttpError{HttpErrorKind::Build, "intestazione non valida"});
        }
    }
    if (request.timeout && request.timeout->count() <= 0) {
        return std::unexpected(HttpError{HttpErrorKind::Build, "time-out non valido"});
    }
    if (!ensure_curl_started()) {
        return std::unexpected(HttpError{HttpErrorKind::Build, "libcurl non disponibile"});
    }
    std::unique_ptr<CurlTransfer> transfer(
        new CurlTransfer(request.body, request.max_response_bytes, request.body_into));
    transfer->easy_ = curl_easy_init();
    if (transfer->easy_ == nullptr || !transfer->configure(request, options)) {
        return std::unexpected(HttpError{HttpErrorKind::Build, "richiesta non costruibile"});
    }
    return transfer;
}

bool CurlTransfer::configure(const HttpRequest& request, const HttpClientOptions& options) {
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_bundle_path) set(CURLOPT_CAINFO, options.ca_bundle_path->c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS,
        static_cast<long>(request.timeout.value_or(options.request_timeout).count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // A transfer that ends while its host name is still being resolved (timed out, cancelled)
    // leaves the resolver's thread to finish alone, rather than waiting for the system's lookup,
    // which can outlast the transfer's time-out by many seconds and holds the runtime's thread.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_ERRORBUFFER, error_);
    set(CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));

    if (request.method == HttpMethod::Head) {
        set(CURLOPT_NOBODY, 1L);
    } else if (has_body(request)) {
        // Upload mode for every method with a body: curl then adds no Content-Type of its own.
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        set(CURLOPT_READFUNCTION, &CurlTransfer::on_upload);
        set(CURLOPT_READDATA, static_cast<void*>(this));
        set(CURLOPT_SEEKFUNCTION, &CurlTransfer::on_seek);
        set(CURLOPT_SEEKDATA, static_cast<void*>(this));
    }
    if (request.method != HttpMethod::Get && request.method != HttpMethod::Head &&
        request.method != HttpMethod::Put) {
        set(CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
    }
    // An empty "Expect:" keeps curl from waiting for a 100 reply before large bodies.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    for (const HttpHeader& header : request.headers) {
        std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        curl_slist* grown = curl_slist_append(header_list_, line.c_str());
        // Header values may be credentials: no copy outlives its use unwiped.
        crypto::wipe_copy(line);
        if (grown == nullptr) return false;
        header_list_ = grown;
    }
    set(CURLOPT_HTTPHEADER, header_list_);
    return ok && header_list_ != nullptr;
}

bool CurlTransfer::writes_into_buffer() const {
    return body_into_ && is_success(current_status_);
}

std::size_t CurlTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const std::size_t length = size * count;
    if (transfer.writes_into_buffer()) {
        const std::span<std::uint8_t> into = *transfer.body_into_;
        std::size_t& written = transfer.response_.body_written;
        if (length > into.size() - written) {
            transfer.oversized_ = true;
            transfer.limit_passed_ = into.size();
            return 0;  // a short count makes curl abort the transfer
        }
        std::memcpy(into.data() + written, data, length);
        written += length;
        return length;
    }
    std::vector<std::uint8_t>& body = transfer.response_.body;
    if (length >
        transfer.max_response_bytes_ - std::min(body.size(), transfer.max_response_bytes_)) {
        transfer.oversized_ = true;
        transfer.limit_passed_ = transfer.max_response_bytes_;
        return 0;
    }
    body.insert(body.end(), data, data + length);
    return length;
}

std::size_t CurlTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<CurlTransfer*>(self)->take_header_line(std::string_view(data, size * count));
    return size * count;
}

void CurlTransfer::take_header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx reply's headers are dropped.
        response_.headers.clear();
        response_.reason.clear();
        current_status_ = 0;
        const auto blank = line.find(' ');
        if (blank != std::string_view::npos) {
            const std::string_view code = line.substr(blank + 1, 3);
            for (const char c : code) {
                if (c < '0' || c > '9') break;
                current_status_ = static_cast<std::uint16_t>(current_status_ * 10 + (c - '0'));
            }
            // "HTTP/1.1 404 Not Found": the reason phrase is what follows the code's blank.
            if (line.size() > blank + 5) response_.reason = line.substr(blank + 5);
        }
        return;
    }
    if (line.empty()) {
        if (current_status_ >= 200) reply_headers_read_ = true;
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    HttpHeader header{std::string(trim_blanks(line.substr(0, colon))),
                      std::string(trim_blanks(line.substr(colon + 1)))};
    reserve_for(header);
    response_.headers.push_back(std::move(header));
}

// A body within the bound is gathered without regrowing when its length is announced.
void CurlTransfer::reserve_for(const HttpHeader& header) {
    if (current_status_ < 200 || writes_into_buffer() ||
        find_header(std::span(&header, 1), "content-length") == std::nullopt) {
        return;
    }
    std::size_t length = 0;
    const auto [end, error] =
        std::from_chars(header.value.data(), header.value.data() + header.value.size(), length);
    if (error == std::errc{} && length <= max_response_bytes_) response_.body.reserve(length);
}

std::size_t CurlTransfer::on_upload(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const std::size_t length = std::min(size * count, transfer.body_.size() - transfer.sent_);
    std::memcpy(buffer, transfer.body_.data() + transfer.sent_, length);
    transfer.sent_ += length;
    return length;
}

int CurlTransfer::on_seek(void* self, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::size_t>(offset) > transfer.body_.size()) {
        return CURL_SEEKFUNC_FAIL;
    }
    transfer.sent_ = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

HttpErrorKind CurlTransfer::failure_kind(CURLcode code) const {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return HttpErrorKind::Connect;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_FAILED_INIT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_LOGIN_DENIED:
            return HttpErrorKind::Build;
        default:
            if (oversized_) return HttpErrorKind::BodyTooLarge;
            return reply_headers_read_ ? HttpErrorKind::Body : HttpErrorKind::Send;
    }
}

HttpResult CurlTransfer::finish(CURLcode code) {
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        response_.status = static_cast<std::uint16_t>(status);
        return std::move(response_);
    }
    const HttpErrorKind kind = failure_kind(code);
    std::string text = kind == HttpErrorKind::BodyTooLarge
                           ? fmt::format("risposta oltre il limite di {} byte", limit_passed_)
                       : error_[0] != '\0' ? std::string(error_)
                                           : std::string(curl_easy_strerror(code));
    HttpError error{kind, std::move(text), std::nullopt};
    if (reply_headers_read_) {
        error.head = HttpReplyHead{current_status_, std::move(response_.reason),
                                   std::move(response_.headers)};
    }
    return std::unexpected(std::move(error));
}

}  // namespace velmora::storage::detail
