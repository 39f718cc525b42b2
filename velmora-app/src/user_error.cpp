/*
 * Turns errors into single strings that carry a marker, a message key, named values and an Italian
 * text, split by a control character. i18n_error builds that form, and the more specific functions
 * choose the key and values for it. Text without a key gets a different marker from system_error,
 * so is_user_error does not match it.
 */
#include <algorithm>
#include <velmora/app/user_error.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::app {
namespace {

constexpr char kSeparator = '\x01';
constexpr std::string_view kUserErrorStart = "\x01I18N\x01";
constexpr std::size_t kListedFiles = 5;

std::string action_word(std::string_view action_key) {
    if (action_key == "azione.bloccare") return "bloccare la sessione";
    if (action_key == "azione.chiudere_disco") return "chiudere il disco";
    return "continuare";
}

// "docs/a.txt" gives "a.txt"; a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string listed_lines(std::span<const std::string> paths) {
    std::string lines;
    for (const std::string& path : paths) {
        // The break goes before every line but the first, so the list has no trailing newline.
        if (!lines.empty()) lines += '\n';
        lines += "\u2022 ";
        lines += last_component(path);
    }
    return lines;
}

// Values and the Italian text quote outside names: a separator in them would start a piece.
std::string without_separators(std::string_view text) {
    std::string blanked(text);
    std::ranges::replace(blanked, kSeparator, ' ');
    return blanked;
}

}  // namespace

bool is_user_error(std::string_view text) {
    return text.starts_with(kUserErrorStart);
}

// Key "k", one parameter n=v and the text "T" give \x01I18N\x01k\x01n=v\x01T. The key and the
// parameter names are written as they are, so they must not hold the separator.
std::string i18n_error(std::string_view key, std::span<const ErrorParameter> parameters,
                       std::string_view italian) {
    std::string text(kUserErrorStart);
    text += key;
    for (const ErrorParameter& parameter : parameters) {
        text += kSeparator;
        text += parameter.name;
        text += '=';
        text += without_separators(parameter.value);
    }
    text += kSeparator;
    text += without_separators(italian);
    return text;
}

std::string system_error(std::string_view text) {
    return "\x01SYS\x01" + std::string(text);
}

// An expired session takes precedence, and the text passed in is then dropped.
std::string session_expired_error(std::string_view text) {
    if (storage::session_expired())
        return i18n_error("err.sessione.scaduta", {}, "La sessione è scaduta. Rifai l'accesso.");
    return system_error(text);
}

std::string session_expired_error(const desktop::DesktopError& error) {
    return session_expired_error(error.message);
}

std::string copy_in_progress_error(std::string_view text) {
    // The match is on the wording of the message, so rewording it where it is produced sends the
    // error down the general path.
    if (text.find("una copia è ancora in corso") != std::string_view::npos)
        return i18n_error("err.copia_in_corso.punto", {},
                          "Una copia è ancora in corso su questo disco: il punto si può creare "
                          "appena finisce.");
    return session_expired_error(text);
}

// `count` is the full number of open files, while `open_paths` may hold fewer. Seven of both give
// five listed names, "altri" at 2 and the truncated key; with no paths at all the message speaks
// of a copy in general.
std::string disk_in_use_error(std::span<const std::string> open_paths, std::size_t count,
                              std::string_view action_key) {
    const std::string word = action_word(action_key);
    // span::first requires a length within the span, hence the minimum.
    const auto listed = open_paths.first(std::min(open_paths.size(), kListedFiles));
    if (listed.empty()) {
        const ErrorParameter parameters[] = {{"@azione", action_key}};
        return i18n_error("err.disco.in_uso.generico", parameters,
                          "Il disco è in uso: una copia è ancora in corso. Aspetta che finisca "
                          "prima di " +
                              word +
                              ", oppure interrompila dalla finestra di copia di Esplora file.");
    }
    const std::string lines = listed_lines(listed);
    // The subtraction is unsigned, so a count below the listed number would wrap around; it gives
    // 0 instead.
    const std::string others = std::to_string(count > listed.size() ? count - listed.size() : 0);
    std::string_view key = "err.disco.in_uso.molti";
    std::string_view subject = "alcuni file sono";
    std::string continuation;
    if (count == 1) {
        key = "err.disco.in_uso.uno";
        subject = "un file è";
    } else if (count > kListedFiles) {
        key = "err.disco.in_uso.molti_troncato";
        continuation = "\n\u2026e altri " + others + ".";
    }
    // "@azione" carries the action's key, not the Italian word, which appears only in the Italian
    // text.
    const ErrorParameter parameters[] = {
        {"elenco", lines}, {"altri", others}, {"@azione", action_key}};
    return i18n_error(key, parameters,
                      "Il disco è in uso: " + std::string(subject) + " ancora in scrittura.\n\n" +
                          lines + continuation + "\n\nAspetta che finisca prima di " + word +
                          ", oppure interrompi la copia dalla finestra di Esplora file.");
}

std::string backup_error_text(const std::error_code& error) {
    return error.message();
}

}  // namespace velmora::app
