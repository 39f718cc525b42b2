/*
 * Reads and sets the declared size of a disk, and exposes both as commands. Reading opens the disk
 * and combines its declared size with the bytes it stores and the smallest free space among its
 * back ends. Setting first obtains access to the disk, then opens it to measure its use, and saves
 * only if the new size can hold what is already stored. Errors travel back as text in the expected
 * result, which the command handlers turn into the reply.
 */
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/byte_size_text.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/disk_size.hpp>
#include <velmora/commands/disks/storage_free_space.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_accounting.hpp>
#include <velmora/state/disk_sizes.hpp>

namespace velmora::commands {
namespace {

// The formatted amount is passed both as a named parameter and inside the fallback sentence, so
// the two agree.
std::string size_below_used_error(std::uint64_t used) {
    const std::string occupato = byte_size_text(used);
    const app::ErrorParameter parameters[] = {{"occupato", occupato}};
    return app::i18n_error(
        "err.dimensione.minore_occupato", parameters,
        "Il disco occupa gia' " + occupato + ": scegli una dimensione maggiore.");
}

Task<void> dimensione_disco(CommandContext& context, std::string name, std::string space) {
    const auto size = co_await disk_size(*context.state, std::move(space), std::move(name));
    reply_outcome(context.call.reply, size);
}

Task<void> imposta_dimensione_disco(CommandContext& context, std::string name, std::string space,
                                    std::optional<std::uint64_t> bytes) {
    const auto set =
        co_await set_disk_size(*context.state, std::move(space), std::move(name), bytes);
    reply_outcome(context.call.reply, set);
}

}  // namespace

Task<std::expected<DiskSizeInfo, std::string>> disk_size(app::AppState& app_state,
                                                         std::string space, std::string name) {
    const auto chosen = co_await chosen_space(app_state, std::move(space));
    if (!chosen) co_return std::unexpected(chosen.error());
    // The space pointer in chosen lives in this coroutine's frame, so the space remains available
    // across the later awaits.
    const auto disk = co_await engine::open_existing_disk(**chosen, std::move(name),
                                                          engine::Realignment::InMemory);
    if (!disk) co_return std::unexpected(command_error_text(disk.error()));
    const auto declared = co_await state::disk_declared_size((*chosen)->records(), disk->disk_id);
    if (!declared) co_return std::unexpected(declared.error().message());
    // A disk is limited by its tightest back end: with 50 GB free on one and 10 GB on another, the
    // figure is 10 GB.
    const auto free = co_await smallest_free_space(disk->backends);
    co_return DiskSizeInfo{
        .dimensione = *declared, .occupato = state::stored_bytes(*disk), .libero_supporto = free};
}

Task<std::expected<void, std::string>> set_disk_size(app::AppState& app_state, std::string space,
                                                     std::string name,
                                                     std::optional<std::uint64_t> bytes) {
    // Space and name are passed without being moved, because name is needed again to open the
    // disk.
    const auto access = co_await disk_for_command(app_state, space, name, "impostazioni");
    if (!access) co_return std::unexpected(access.error());
    const auto disk =
        co_await engine::open_existing_disk(*access->space, name, engine::Realignment::InMemory);
    if (!disk) co_return std::unexpected(command_error_text(disk.error()));
    const std::uint64_t used = state::stored_bytes(*disk);
    // A size equal to the used bytes is accepted: with 100 bytes stored, 100 passes and 99 is
    // refused. An absent size skips the check and reaches the save as no value.
    if (bytes && *bytes < used) co_return std::unexpected(size_below_used_error(used));
    const auto saved =
        co_await state::save_disk_sizes(access->space->records(), disk->disk_id, bytes);
    if (!saved) co_return std::unexpected(saved.error().message());
    co_return std::expected<void, std::string>{};
}

CommandRow dimensione_disco_row() {
    return async_command<dimensione_disco>("dimensione_disco", Arg<Text>{"name"},
                                           Arg<Space>{"space"});
}

CommandRow imposta_dimensione_disco_row() {
    // Nullable lets the caller send null for "byte", which arrives as an empty optional.
    return async_command<imposta_dimensione_disco>("imposta_dimensione_disco", Arg<Text>{"name"},
                                                   Arg<Space>{"space"}, Arg<Nullable<U64>>{"byte"});
}

}  // namespace velmora::commands
