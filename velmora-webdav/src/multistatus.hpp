#pragma once
// Reading the multistatus answer of a PROPFIND listing: the members of the listed collection,
// each with its key relative to the back end's base address.
//
// read_multistatus keeps every "response" element that names a member below the base, in
// document order; a member is a collection when an element named "collection" stands anywhere
// in its response. It never fails: an answer that the XML reader refuses (cut short, end tags
// that do not match) gives the members whose response was read whole, with complete false so
// that the caller can tell a damaged answer from a finished one.
//
// href_to_key: the href percent-decoded, read as UTF-8 (invalid sequences becoming U+FFFD),
// stripped of the base address or else of the base path (each compared as stored and as
// decoded), then of "/" at both ends; nothing when the href lies outside the base or names the
// base itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webdav {

struct DavEntry {
    std::string key;  // never empty, no "/" at either end
    bool is_collection = false;

    bool operator==(const DavEntry&) const = default;
};

struct Multistatus {
    std::vector<DavEntry> entries;
    bool complete = true;
};

[[nodiscard]] Multistatus read_multistatus(std::string_view text, std::string_view base_url,
                                           std::string_view base_path);

[[nodiscard]] std::optional<std::string> href_to_key(std::string_view href,
                                                     std::string_view base_url,
                                                     std::string_view base_path);

}  // namespace velmora::webdav
