/*
 * Builds the storage keys of a disk's records, which share the folder disks/ plus the id as text,
 * and recognises some of them again. A record name changed in a builder must change in
 * is_disk_state_or_journal_key too, which spells the names itself.
 */
#include <array>
#include <charconv>
#include <limits>

#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>

namespace velmora::state {

namespace {

std::string disk_folder(const DiskId& disk_id) {
    return "disks/" + disk_id_text(disk_id);
}

}  // namespace

std::string disk_records_prefix(const DiskId& disk_id) {
    return disk_folder(disk_id) + "/";
}

std::string state_object_key(const DiskId& disk_id) {
    return disk_folder(disk_id) + "/state";
}

std::string disk_key_object_key(const DiskId& disk_id) {
    return disk_folder(disk_id) + "/dk";
}

std::string journal_prefix(const DiskId& disk_id) {
    return disk_folder(disk_id) + "/jrnl/";
}

// The number in 20 decimal digits, zeros first: every u64 fits, so names sort as numbers.
std::string journal_object_key(const DiskId& disk_id, std::uint64_t seq) {
    constexpr std::size_t kDigits = std::numeric_limits<std::uint64_t>::digits10 + 1;
    std::array<char, kDigits> digits{};
    // 20 digits hold the largest u64, so to_chars cannot run out of room. For seq 42 it writes 2
    // digits, and 18 zeros go before them.
    const char* const end = std::to_chars(digits.begin(), digits.end(), seq).ptr;
    const auto written = static_cast<std::size_t>(end - digits.begin());
    std::string key = journal_prefix(disk_id);
    key.append(kDigits - written, '0');
    key.append(digits.data(), written);
    return key;
}

std::string state_witness_key(const DiskId& disk_id) {
    // Shares the journal's prefix, so listing that prefix returns it too; '-' sorts before the
    // digits.
    return journal_prefix(disk_id) + "-witness";
}

std::string release_record_key(const DiskId& disk_id) {
    return disk_records_prefix(disk_id) + "released";
}

bool is_disk_state_or_journal_key(std::string_view key) {
    constexpr std::string_view kFolder = "disks/";
    if (!key.starts_with(kFolder)) return false;
    const std::string_view rest = key.substr(kFolder.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    // The id itself is not checked, and the slash stays in the record: disks/x/state matches,
    // disks/x/state/y and disks/x/dk do not.
    const std::string_view record = rest.substr(slash);
    return record == "/state" || record == "/released" || record.starts_with("/jrnl/");
}

}  // namespace velmora::state
