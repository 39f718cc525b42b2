#pragma once
// Reading the JSON replies of the Drive API. None of these throws.
//
// parse_file_page: a files.list page. Entries of `files` whose `name` or `id` is missing or not
// a string are skipped; `createdTime` is kept when it is a string (empty otherwise). A body
// without the page's shape (not JSON, not an object, `files` missing or not an array, a
// `nextPageToken` that is not a string) is Backend "<what>: pagina dell'elenco non leggibile",
// what naming the request: a listing or a lookup never ends on a page that was not read.
//
// parse_created_file: a create reply. Not JSON gives Backend "create <key>: " and the JSON
// reader's message (cut like a reply excerpt); no `id` string gives Backend "create senza id".
//
// parse_quota: an about reply. `storageQuota.usage` is used and `storageQuota.limit` total, each
// only when it is a non-negative JSON integer or a text of decimal digits (one leading "+"
// allowed) that fits in 64 bits; free is always absent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/quota_info.hpp>
#include <velmora/storage/result.hpp>

namespace velmora::gdrive {

struct DriveFile {
    std::string name;
    std::string id;
    std::string created_time;  // RFC 3339 as Drive writes it; empty when not given

    bool operator==(const DriveFile&) const = default;
};

struct FilePage {
    std::vector<DriveFile> files;
    std::optional<std::string> next_page_token;

    bool operator==(const FilePage&) const = default;
};

[[nodiscard]] storage::Result<FilePage> parse_file_page(std::string_view what,
                                                        std::string_view body);

struct CreatedFile {
    std::string id;
    std::string created_time;  // empty when not given

    bool operator==(const CreatedFile&) const = default;
};

[[nodiscard]] storage::Result<CreatedFile> parse_created_file(std::string_view key,
                                                              std::string_view body);

[[nodiscard]] storage::QuotaInfo parse_quota(std::string_view body);

}  // namespace velmora::gdrive
