#pragma once
// read_list_page: one page of a ListObjectsV2 answer, a "ListBucketResult" document. Gives the
// "Key" of each "Contents" entry in document order and the "NextContinuationToken" when the
// page has a non-empty one (the listing goes on with it). Backend error when the body is not a
// complete XML document, its root is not "ListBucketResult", an entry has no key, or the page says
// it is truncated ("IsTruncated" true) without a token to go on with: a listing cut short is never
// taken for a whole one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/result.hpp>

namespace velmora::s3 {

struct ListPage {
    std::vector<std::string> keys;
    std::optional<std::string> next_token;
};

[[nodiscard]] storage::Result<ListPage> read_list_page(std::string_view body);

}  // namespace velmora::s3
