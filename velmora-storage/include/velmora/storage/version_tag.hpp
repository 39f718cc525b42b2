#pragma once
// VersionTag: a mark of the version of one stored record that a store gives without reading the
// record (BlobStore::version_tag). Two equal tags of one key from one store mean the record was
// neither written, replaced nor removed between the two answers; unequal tags mean it may have
// been. A tag says nothing of the bytes themselves, and tags of different keys or stores are
// never compared. What the words hold is the store's own (a file's identity, size and times for
// a local folder, a write counter in memory); a tag lives in memory only, never stored.

#include <array>
#include <cstdint>

namespace velmora::storage {

struct VersionTag {
    std::array<std::uint64_t, 5> words{};

    bool operator==(const VersionTag&) const = default;
};

}  // namespace velmora::storage
