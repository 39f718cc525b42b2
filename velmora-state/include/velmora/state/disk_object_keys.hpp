#pragma once
// The keys under which a disk's records live in its space's record store, the disk id written
// as its 32 lower-case hexadecimal characters: "disks/{id}/state" (the sealed full state),
// "disks/{id}/dk" (the disk key material), "disks/{id}/jrnl/{seq}" (journal entries, seq in
// 20 zero-padded decimal digits, so the keys sort by number) and "disks/{id}/jrnl/-witness"
// (the state witness, state_witness.hpp, sorting before every entry) and "disks/{id}/released"
// (the release record, release_record.hpp), all under "disks/{id}/". Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// The prefix shared by every record of the disk.
[[nodiscard]] std::string disk_records_prefix(const DiskId& disk_id);
[[nodiscard]] std::string state_object_key(const DiskId& disk_id);
[[nodiscard]] std::string disk_key_object_key(const DiskId& disk_id);
// The prefix shared by every journal entry of the disk.
[[nodiscard]] std::string journal_prefix(const DiskId& disk_id);
[[nodiscard]] std::string journal_object_key(const DiskId& disk_id, std::uint64_t seq);
[[nodiscard]] std::string state_witness_key(const DiskId& disk_id);
[[nodiscard]] std::string release_record_key(const DiskId& disk_id);
// Whether the key is some disk's full state, one of its journal entries, its state witness or
// its release record: the records every device of the disk rewrites.
[[nodiscard]] bool is_disk_state_or_journal_key(std::string_view key);

}  // namespace velmora::state
