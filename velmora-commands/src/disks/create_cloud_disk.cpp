/*
 * Creates disks in the cloud space of the signed-in account, either on a storage the user picked
 * or on the Velmora server. Both paths check the name first, then take the session mutex, get the
 * space from the session and hand a CloudDiskLayout to create_in_cloud_space. The path for the
 * user's own storage also checks the redundancy and resolves each chosen account before asking for
 * the space. The mutex is held until creation ends, and failures come back as text for the page.
 */
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/create_cloud_disk.hpp>
#include <velmora/commands/disks/create_disk_error_text.hpp>
#include <velmora/commands/disks/typable_disk_name.hpp>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

bool cloud_disk_name_is_blank(std::string_view name) {
    // A name made only of white space counts as empty, so three spaces are refused just like no
    // text.
    return state::trim_white_space(name).empty();
}

std::string cloud_disk_blank_name_error() {
    return app::i18n_error("err.disco.nome_vuoto", {}, "Il nome del disco non può essere vuoto.");
}

// Why the page's redundancy and storages cannot make a disk of the user's own storage.
std::optional<std::string> byo_layout_refusal(std::size_t backends, std::uint8_t data,
                                              std::uint8_t parity) {
    // Tested first, so zero data fragments give the invalid redundancy text even when the number
    // of storages is wrong too.
    if (data == 0) {
        return app::i18n_error("err.ridondanza_non_valida", {},
                               "Parametri di ridondanza non validi.");
    }
    // Exactly one storage and no parity pass. Two storages with data 1 and parity 1, for instance,
    // get the single provider text.
    if (backends != 1 || parity != 0) {
        return app::i18n_error(
            "err.byo.un_provider", {},
            "In questa fase un disco BYO usa un solo provider (nessuna ridondanza).");
    }
    return std::nullopt;
}

// The error key and text for a session without a cloud account, supplied by the caller because
// each kind of disk words it differently. Both are views, so the text behind them must outlive the
// call; the callers here pass literals.
struct MissingAccountError {
    std::string_view key;
    std::string_view text;
};

// The cloud space to create the disk in, or why the session cannot create one now. The caller
// holds the session mutex.
std::expected<std::shared_ptr<const engine::Space>, std::string> cloud_creation_space(
    const app::Session& session, MissingAccountError missing) {
    // The account must be tested before its online flag, which exists only when there is an
    // account.
    if (!session.cloud) return std::unexpected(app::i18n_error(missing.key, {}, missing.text));
    if (!session.cloud->online) {
        return std::unexpected(
            app::i18n_error("err.offline.crea", {},
                            "Offline: non puoi creare dischi. Riconnettiti quando torni online."));
    }
    // Returns a shared pointer, so the caller keeps the space alive through its own share.
    return session.cloud->space;
}

// What the two creation paths choose differently. The defaults describe a plain disk with one data
// fragment, no parity and no storage trial, so a path that needs a trial has to ask for it.
struct CloudDiskLayout {
    std::vector<storage::BackendConfig> backends;
    std::uint8_t data = 1;
    std::uint8_t parity = 0;
    bool ephemeral = false;
    engine::StorageTrial trial = engine::StorageTrial::Skipped;
};

// The new disk is released at once: it is created closed.
Task<std::expected<void, std::string>> create_in_cloud_space(const engine::Space& space,
                                                             std::string name,
                                                             CloudDiskLayout layout) {
    const state::DiskMode mode =
        layout.ephemeral ? state::DiskMode::Ephemeral : state::DiskMode::Cached;
    // The name is not moved here because the error text below may still need it to look for a
    // trashed disk that holds it.
    auto created = co_await engine::create_disk_entry(
        space, name, std::move(layout.backends), layout.data, layout.parity, mode, layout.trial);
    if (created) co_return std::expected<void, std::string>{};
    std::string text =
        co_await create_disk_error_text(std::move(created.error()), space, std::move(name));
    co_return std::unexpected(std::move(text));
}

Task<void> create_byo_disk_command(CommandContext& context, std::string name,
                                   std::vector<BackendDto> backends, std::uint8_t data,
                                   std::uint8_t parity, bool ephemeral) {
    const auto outcome = co_await create_byo_disk(*context.state, std::move(name),
                                                  std::move(backends), data, parity, ephemeral);
    reply_outcome(context.call.reply, outcome);
}

Task<void> create_velmora_disk_command(CommandContext& context, std::string name, bool ephemeral) {
    const auto outcome = co_await create_velmora_disk(*context.state, std::move(name), ephemeral);
    reply_outcome(context.call.reply, outcome);
}

}  // namespace

Task<std::expected<void, std::string>> create_byo_disk(app::AppState& state, std::string name,
                                                       std::vector<BackendDto> backends,
                                                       std::uint8_t data, std::uint8_t parity,
                                                       bool ephemeral) {
    // The checks that need no session come first, so a bad name or layout is refused without
    // waiting for the session mutex.
    if (cloud_disk_name_is_blank(name)) co_return std::unexpected(cloud_disk_blank_name_error());
    if (auto typable = typable_disk_name(name); !typable)
        co_return std::unexpected(typable.error());
    if (auto refusal = byo_layout_refusal(backends.size(), data, parity)) {
        co_return std::unexpected(std::move(*refusal));
    }

    // Held to the end of the coroutine: the account lookup, the space and the creation all work
    // under the same session state, and cloud_creation_space requires the mutex to be held.
    const auto session_guard = co_await state.session.mutex.lock();
    const app::Session& session = state.session.session;
    std::vector<storage::BackendConfig> stored;
    // The layout check has already left exactly one storage, so this runs once. A choice whose
    // account cannot be resolved ends the command before anything is created, and its error takes
    // precedence over a missing cloud account.
    for (const BackendDto& choice : backends) {
        auto backend = require_oauth_account(choice, session);
        if (!backend) co_return std::unexpected(std::move(backend.error()));
        stored.push_back(std::move(*backend));
    }
    const auto space = cloud_creation_space(
        session, {"err.cloud.serve_per_disco",
                  "Connettiti a un account Velmora per creare un disco su cloud."});
    if (!space) co_return std::unexpected(space.error());
    // The trial is required here, unlike for a disk on the Velmora server, where the default skips
    // it.
    CloudDiskLayout layout{.backends = std::move(stored),
                           .data = data,
                           .parity = parity,
                           .ephemeral = ephemeral,
                           .trial = engine::StorageTrial::Required};
    // The first dereference opens the expected value, the second the shared pointer. The space
    // variable stays in this frame, so the reference remains valid while the creation is awaited.
    co_return co_await create_in_cloud_space(**space, std::move(name), std::move(layout));
}

Task<std::expected<void, std::string>> create_velmora_disk(app::AppState& state, std::string name,
                                                           bool ephemeral) {
    if (cloud_disk_name_is_blank(name)) co_return std::unexpected(cloud_disk_blank_name_error());
    if (auto typable = typable_disk_name(name); !typable)
        co_return std::unexpected(typable.error());

    const auto session_guard = co_await state.session.mutex.lock();
    const auto space = cloud_creation_space(
        state.session.session, {"err.cloud.serve_per_disco_velmora",
                                "Connettiti a un account Velmora per creare un disco Velmora."});
    if (!space) co_return std::unexpected(space.error());
    // The page chooses no storage or redundancy for this kind of disk: it has one server back end,
    // with 1 data and 0 parity fragments.
    CloudDiskLayout layout{
        .backends = {storage::config::Server{}}, .data = 1, .parity = 0, .ephemeral = ephemeral};
    co_return co_await create_in_cloud_space(**space, std::move(name), std::move(layout));
}

CommandRow create_byo_disk_row() {
    // The arguments follow the order of the command function's parameters after the context. Data
    // and parity have the same type, so exchanging them would still compile.
    return async_command<create_byo_disk_command>(
        "create_byo_disk", Arg<Text>{"name"}, Arg<List<BackendChoice>>{"backends"}, Arg<U8>{"data"},
        Arg<U8>{"parity"}, Arg<Bool>{"ephemeral"});
}

CommandRow create_velmora_disk_row() {
    return async_command<create_velmora_disk_command>("create_velmora_disk", Arg<Text>{"name"},
                                                      Arg<Bool>{"ephemeral"});
}

}  // namespace velmora::commands
