/*
 * Renames a closed disk in its space's catalog and replaces its description in the same update.
 * rename_disk first gains access to the disk, then refuses one that is mounted or has a view, then
 * checks the new texts, and only then writes the catalog. The marks that the app state keeps by
 * space and name are moved last, once the catalog holds the new name, so a failed write leaves
 * them as they were.
 */
#include <algorithm>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/mounted_disk_look.hpp>
#include <velmora/commands/disks/rename_disk.hpp>
#include <velmora/commands/disks/typable_disk_name.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

// Unicode scalar values of valid UTF-8 text: every byte that does not continue a sequence.
std::size_t scalar_value_count(std::string_view text) {
    // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them alone.
    // For "è", stored as C3 A8, C3 gives C0 and is counted while A8 gives 80 and is not: one
    // character from two bytes.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// The description to store: none for absent or blank.
std::expected<std::optional<std::string>, state::CoreError> description_to_store(
    const std::optional<std::string>& description) {
    // The outer expected tells success from failure, the inner optional tells text from no text:
    // this return is a success that stores no description.
    if (!description) return std::nullopt;
    const std::string_view trimmed = state::trim_white_space(*description);
    if (trimmed.empty()) return std::nullopt;
    // The limit applies after trimming and to characters, not bytes, so outer blanks cost nothing
    // and an accented letter counts once.
    if (scalar_value_count(trimmed) > state::kMaxDescriptionChars) {
        return std::unexpected(state::CoreError(state::CoreError::Kind::DescriptionTooLong));
    }
    return std::string(trimmed);
}

// Both checks and the change run inside one catalog update, so they look at the same list of
// entries that is modified.
Task<std::expected<void, std::string>> rename_entry(const engine::Space& space,
                                                    const std::string& name,
                                                    const std::string& new_name,
                                                    const std::optional<std::string>& description) {
    const auto written = co_await state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            // An unchanged name skips this test, since the disk's own entry would match and block
            // a change of description alone. The search covers the whole list, trashed entries
            // included, so a name still held by a disk in the trash is refused too.
            if (new_name != name &&
                std::ranges::find(entries, new_name, &state::DiskEntry::name) != entries.end()) {
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskExists));
            }
            // The entry is looked up by its old name, so this has to come before the assignment
            // below. A trashed disk cannot be renamed.
            state::DiskEntry* entry = state::find_active_disk_entry(entries, name);
            if (!entry)
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
            entry->name = new_name;
            // The description is replaced, not merged: an absent one clears the stored text.
            entry->description = description;
            return {};
        });
    if (!written) co_return std::unexpected(written.error().message());
    co_return std::expected<void, std::string>{};
}

// A mark of the old name becomes one of the new name; no mark of the old name leaves none.
void move_mark(app::Locked<std::set<app::DiskKey>>& marks, const app::DiskKey& from,
               const app::DiskKey& to) {
    marks.with([&](std::set<app::DiskKey>& keys) {
        if (keys.erase(from) > 0) {
            keys.insert(to);
        } else {
            // A mark already standing under the new name is stale, since it was not set for this
            // disk. With only "B" marked, renaming "A" to "B" ends with no mark, where keeping it
            // would give the renamed disk a state it never had.
            keys.erase(to);
        }
    });
}

}  // namespace

Task<std::expected<void, std::string>> rename_disk(app::AppState& app_state, DiskRename rename) {
    const auto access = co_await disk_for_command(app_state, rename.space, rename.name, "rinomina");
    if (!access) co_return std::unexpected(access.error());
    // Checked after access is granted, because a mount may have finished while the command waited
    // for it. The mount table and the views are separate records of a disk in use, and either one
    // is enough to refuse.
    if (look_in_mounts(app_state, rename.space, rename.name) ||
        disk_has_view(app_state, rename.space, rename.name)) {
        co_return std::unexpected(
            app::i18n_error("err.chiudi_prima.rinomina", {},
                            "Chiudi il disco prima di rinominarlo o modificarne la descrizione."));
    }
    // The trimmed copy is what gets checked, stored and used for the marks, so a name that differs
    // from the old one only by outer blanks counts as unchanged.
    const std::string new_name(state::trim_white_space(rename.new_name));
    if (new_name.empty()) co_return std::unexpected("il nome del disco non può essere vuoto");
    if (auto typable = typable_disk_name(new_name); !typable)
        co_return std::unexpected(typable.error());
    // Checked before the catalog is touched, so a description that is too long also stops the
    // change of name.
    const auto description = description_to_store(rename.description);
    if (!description) co_return std::unexpected(description.error().message());

    const auto renamed = co_await rename_entry(*access->space, rename.name, new_name, *description);
    if (!renamed) co_return renamed;
    // A change of description alone leaves the keys as they are, so there is nothing to move.
    if (new_name != rename.name) {
        const app::DiskKey from = app::disk_key(rename.space, rename.name);
        const app::DiskKey to = app::disk_key(rename.space, new_name);
        move_mark(*app_state.legacy_format_disks, from, to);
        move_mark(*app_state.needs_reauth, from, to);
    }
    co_return std::expected<void, std::string>{};
}

Task<void> rename_disk_row(CommandContext& context, std::string name, std::string space,
                           std::string new_name, std::optional<std::string> description) {
    // Named: g++ 12 mishandles an aggregate made inside an awaited expression.
    DiskRename rename{.name = std::move(name),
                      .space = std::move(space),
                      .new_name = std::move(new_name),
                      .description = std::move(description)};
    // `access` inside rename_disk ends with that call, so the reply goes out after the disk has
    // been let go.
    const auto outcome = co_await rename_disk(*context.state, std::move(rename));
    reply_outcome(context.call.reply, outcome);
}

}  // namespace velmora::commands
