#include <fmt/format.h>

#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>

namespace velmora::state {

namespace {

std::string disk_folder(const DiskId& disk_id) {
    return "disks/" + disk_id_text(disk_id);
}

}  // namespace

std::string state_object_key(const DiskId& disk_id) {
    return disk_folder(disk_id) + "/state";
}

std::string disk_key_object_key(const DiskId& disk_id) {
    return disk_folder(disk_id) + "/dk";
}

std::string journal_prefix(const DiskId& disk_id) {
    return disk_folder(disk_id) + "/jrnl/";
}

std::string journal_object_key(const DiskId& disk_id, std::uint64_t seq) {
    return fmt::format("{}{:020}", journal_prefix(disk_id), seq);
}

}  // namespace velmora::state
