/*
 * Builds keys for disk views by putting a kind word and a colon before the space name, which sets
 * them apart from the keys of plain disks.
 */
#include <velmora/app/space_choice.hpp>
#include <velmora/app/view_key.hpp>

namespace velmora::app {

std::string_view view_kind_word(ViewKind kind) {
    switch (kind) {
        case ViewKind::snapshot:
            return "snap-view";
        case ViewKind::cloud_version:
            return "cloud-view";
    }
    // Reached only by a value that matches no case above.
    return "snap-view";
}

DiskKey view_key(ViewKind kind, std::string_view space, std::string_view name) {
    return {std::string(view_kind_word(kind)) + ":" + canonical_space(space), std::string(name)};
}

// Any first part other than the two plain spaces counts as a view, even one that view_key did not
// build.
bool is_view_key(const DiskKey& key) {
    return key.first != kLocalSpace && key.first != kCloudSpace;
}

}  // namespace velmora::app
