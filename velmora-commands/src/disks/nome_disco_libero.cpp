/*
 * Answers whether a disk name is free in a space by loading that space's catalog and searching it
 * for an unpurged entry. The answer reserves nothing: the name can be taken before the caller uses
 * it.
 */
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/nome_disco_libero.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {

Task<std::expected<bool, std::string>> nome_disco_libero(app::AppState& app_state, std::string name,
                                                         std::string space) {
    const auto chosen = co_await chosen_space(app_state, std::move(space));
    if (!chosen) co_return std::unexpected(chosen.error());
    auto entries = co_await state::load_disk_catalog((*chosen)->records());
    if (!entries) co_return std::unexpected(entries.error().message());
    // Surrounding white space is trimmed first, so " Foto " is checked as "Foto". No match means
    // the name is free, giving true.
    co_return state::find_unpurged_disk_entry(*entries, state::trim_white_space(name)) == nullptr;
}

Task<void> nome_disco_libero_row(CommandContext& context, std::string name, std::string space) {
    const auto outcome =
        co_await nome_disco_libero(*context.state, std::move(name), std::move(space));
    reply_outcome(context.call.reply, outcome);
}

}  // namespace velmora::commands
