#include "list_page.hpp"

#include <pugixml.hpp>

namespace velmora::s3 {
namespace {

storage::StorageError unreadable(std::string_view why) {
    return storage::StorageError::backend("elenco S3 non leggibile: " + std::string(why));
}

}  // namespace

storage::Result<ListPage> read_list_page(std::string_view body) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(body.data(), body.size());
    if (!parsed) return std::unexpected(unreadable(parsed.description()));
    const pugi::xml_node root = document.child("ListBucketResult");
    if (!root) return std::unexpected(unreadable("manca ListBucketResult"));

    ListPage page;
    for (const pugi::xml_node entry : root.children("Contents")) {
        const pugi::xml_node key = entry.child("Key");
        if (!key) return std::unexpected(unreadable("una voce Contents senza Key"));
        page.keys.emplace_back(key.text().get());
    }
    if (const std::string_view token = root.child("NextContinuationToken").text().get();
        !token.empty()) {
        page.next_token = std::string(token);
    } else if (root.child("IsTruncated").text().as_bool()) {
        return std::unexpected(unreadable("elenco troncato senza NextContinuationToken"));
    }
    return page;
}

}  // namespace velmora::s3
