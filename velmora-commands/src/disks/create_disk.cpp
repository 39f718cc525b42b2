/*
 * Creates a disk with the default layout in the local space. The change is announced through
 * begin_disk_change before the space is chosen, then the name is trimmed and checked, looked up in
 * the catalog and passed to the engine. Errors from the lookup and from the creation meet in one
 * outcome, which create_disk_error_text turns into the text for the page.
 */
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/create_disk.hpp>
#include <velmora/commands/disks/create_disk_error_text.hpp>
#include <velmora/commands/disks/typable_disk_name.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

// The first look, before any record is written; the creation looks again under the lock.
Task<std::expected<void, state::CoreError>> name_is_free(const engine::Space& space,
                                                         std::string_view name) {
    auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    if (state::find_unpurged_disk_entry(*entries, name)) {
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskExists));
    }
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace

Task<std::expected<void, std::string>> create_disk(app::AppState& app_state, std::string name) {
    // The result stays in scope until the coroutine returns, so the change spans the lookup and
    // the creation. A refusal here stops the command before the space is touched.
    const auto change = app::begin_disk_change(app_state, app::kLocalSpace);
    if (!change) co_return std::unexpected(change.error());
    std::string local(app::kLocalSpace);
    const auto space = co_await chosen_space(app_state, std::move(local));
    if (!space) co_return std::unexpected(space.error());
    // From here on only the trimmed name is used: " Foto " is checked, looked up, created and
    // reported as "Foto".
    std::string trimmed(state::trim_white_space(name));
    if (trimmed.empty()) co_return std::unexpected("il nome del disco non può essere vuoto");
    if (auto typable = typable_disk_name(trimmed); !typable)
        co_return std::unexpected(typable.error());

    auto outcome = co_await name_is_free(**space, trimmed);
    if (outcome) {
        auto created = co_await engine::create_default_disk(**space, trimmed);
        // If another creation takes the name after the first look, the engine's error lands in the
        // same outcome and is worded in the same way.
        if (!created) outcome = std::unexpected(std::move(created.error()));
    }
    if (!outcome) {
        std::string text =
            co_await create_disk_error_text(std::move(outcome.error()), **space, trimmed);
        co_return std::unexpected(std::move(text));
    }
    co_return std::expected<void, std::string>{};
}

Task<void> create_disk_row(CommandContext& context, std::string name) {
    const auto outcome = co_await create_disk(*context.state, std::move(name));
    reply_outcome(context.call.reply, outcome);
}

}  // namespace velmora::commands
