/*
 * Reads and writes the user's settings in the config file, one pair of commands for each of theme,
 * language, close action and lock on suspend, plus two that only write. The getters load the
 * config at each call and keep no copy here. The setters for text with a fixed set of values pass
 * through refuse_unless_one_of first, then all writing goes through answer_change, which updates
 * the file and replies.
 */
#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <velmora/app/close_action.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/application/settings_commands.hpp>
#include <velmora/commands/application/shell_commands.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

// The values the setters accept; the theme and language getters check the stored text against the
// same lists.
constexpr std::array<std::string_view, 3> kThemes = {"sistema", "chiaro", "scuro"};
constexpr std::array<std::string_view, 2> kLanguages = {"it", "en"};
constexpr std::array<std::string_view, 3> kCloseActions = {"keep", "lock", "quit"};

// An exact comparison, case included: "scuro" is accepted, "Scuro" is not.
template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& accepted, std::string_view value) {
    return std::ranges::find(accepted, value) != accepted.end();
}

app::Config current_config(const CommandContext& context) {
    return app::load_config(context.state->config_path);
}

// The stored text as it stands when it is an accepted value once trimmed, else `fallback`.
template <std::size_t N>
std::string stored_or(const std::string& stored, const std::array<std::string_view, N>& accepted,
                      std::string_view fallback) {
    // Trimming serves the check alone: a stored "chiaro" followed by a space passes and is
    // returned with its space, while "blu" gives the fallback.
    return is_one_of(accepted, state::trim_white_space(stored)) ? stored : std::string(fallback);
}

// Sends the command's one reply, null or the reason the file was not saved. The callers' lambdas
// hold their arguments by reference, which is enough because the result is awaited here, before
// the handler returns.
void answer_change(CommandContext& context, const std::function<void(app::Config&)>& change) {
    const auto saved = app::update_config(context.state->config_path, change);
    if (saved) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(saved.error().message());
    }
}

struct Refusal {
    std::string_view key;
    std::string_view italian;  // followed by the refused value
};

// True means refused and already answered, so the caller must return at once or the command would
// get a second reply.
template <std::size_t N>
bool refuse_unless_one_of(CommandContext& context, const std::array<std::string_view, N>& accepted,
                          const std::string& value, const Refusal& refusal) {
    if (is_one_of(accepted, value)) return false;
    // The refused value goes both into the "valore" parameter and after the Italian text, as in
    // "aspetto non valido: blu".
    const app::ErrorParameter parameters[] = {{"valore", value}};
    context.call.reply.fail(
        app::i18n_error(refusal.key, parameters, std::string(refusal.italian) + value));
    return true;
}

void tema_get(CommandContext& context) {
    // An unknown stored theme reads as "scuro", not as the first entry of the list; the file
    // itself is not corrected.
    context.call.reply.succeed(stored_or(current_config(context).tema, kThemes, "scuro"));
}

void tema_set(CommandContext& context, std::string tema) {
    if (refuse_unless_one_of(context, kThemes, tema,
                             {"err.tema_non_valido", "aspetto non valido: "})) {
        return;
    }
    answer_change(context, [&](app::Config& config) { config.tema = tema; });
}

void lingua_get(CommandContext& context) {
    context.call.reply.succeed(stored_or(current_config(context).lingua, kLanguages, ""));
}

void lingua_set(CommandContext& context, std::string lingua) {
    if (refuse_unless_one_of(context, kLanguages, lingua,
                             {"err.lingua_non_valida", "lingua non valida: "})) {
        return;
    }
    answer_change(context, [&](app::Config& config) { config.lingua = lingua; });
}

void close_action_get(CommandContext& context) {
    // The value comes from app::close_action rather than from stored_or, so the rule for an
    // unknown stored action is kept there.
    context.call.reply.succeed(app::close_action(current_config(context)));
}

void close_action_set(CommandContext& context, std::string action) {
    if (refuse_unless_one_of(context, kCloseActions, action,
                             {"err.azione_non_valida", "azione non valida: "})) {
        return;
    }
    answer_change(context, [&](app::Config& config) { config.close_action = action; });
}

void lock_on_suspend_get(CommandContext& context) {
    context.call.reply.succeed(current_config(context).lock_on_suspend);
}

// No refusal step is needed: both values of a bool are valid.
void lock_on_suspend_set(CommandContext& context, bool enabled) {
    answer_change(context, [&](app::Config& config) { config.lock_on_suspend = enabled; });
}

void beta_accetta(CommandContext& context) {
    // What is stored is which conditions were accepted, not a plain yes: when kBetaConditions
    // changes, beta_da_accettare finds a difference and asks again.
    answer_change(context, [](app::Config& config) { config.beta_accettata = kBetaConditions; });
}

void rimanda_aggiornamento(CommandContext& context, std::string versione) {
    answer_change(context, [&](app::Config& config) { config.versione_rimandata = versione; });
}

}  // namespace

void add_settings_commands(CommandTable& table) {
    table.add(sync_command<tema_get>("tema_get"));
    table.add(sync_command<tema_set>("tema_set", Arg<Text>{"tema"}));
    table.add(sync_command<lingua_get>("lingua_get"));
    table.add(sync_command<lingua_set>("lingua_set", Arg<Text>{"lingua"}));
    table.add(sync_command<close_action_get>("close_action_get"));
    table.add(sync_command<close_action_set>("close_action_set", Arg<Text>{"action"}));
    table.add(sync_command<lock_on_suspend_get>("lock_on_suspend_get"));
    // Bool::read takes only a JSON true or false, so the string "true" is refused as a wrong type.
    table.add(sync_command<lock_on_suspend_set>("lock_on_suspend_set", Arg<Bool>{"enabled"}));
    table.add(sync_command<beta_accetta>("beta_accetta"));
    table.add(sync_command<rimanda_aggiornamento>("rimanda_aggiornamento", Arg<Text>{"versione"}));
}

}  // namespace velmora::commands
