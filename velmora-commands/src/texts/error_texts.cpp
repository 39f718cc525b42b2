/*
 * Chooses the text the user sees for an error of the lower layers. command_error_text tries a
 * storage refusal first, then looks for known fragments in the message, and leaves the rest to
 * session_expired_error. The fragments must match the lower layers' wording: if that changes, the
 * special answers silently stop appearing.
 */
#include <velmora/app/user_error.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/commands/texts/storage_refusal_error.hpp>

namespace velmora::commands {
namespace {

// Parts of the lower layers' display texts that the answers are chosen by.
constexpr std::string_view kUnreachableServiceFault = "offline: server non raggiungibile";
constexpr std::string_view kDataFormatFault = "formato dei dati";
constexpr std::string_view kNewerFormatFault = "più recente";

}  // namespace

std::string command_error_text(const state::CoreError& error) {
    if (std::optional<std::string> refused = storage_refusal_error(error)) return *refused;
    const std::string text = error.message();
    if (text.contains(kUnreachableServiceFault))
        return "Server Velmora non raggiungibile: controlla la connessione e riprova.";
    if (text.contains(kDataFormatFault)) {
        // Looked for only within a data format fault, since these words alone could occur in an
        // unrelated message.
        if (text.contains(kNewerFormatFault))
            return "Questo disco è stato creato con una versione più recente di Velmora. Aggiorna "
                   "l'app per aprirlo: così com'è, aprirlo rischierebbe di danneggiarne i dati.";
        return "Questo disco è in un formato non più supportato da questa versione di Velmora.";
    }
    return app::session_expired_error(text);
}

// Text without the data format fragment is returned unchanged.
std::string data_format_error_text(std::string_view text) {
    if (text.contains(kDataFormatFault))
        return "I dati di questa installazione non sono leggibili da questa versione di Velmora: "
               "probabilmente sono stati usati con una versione più recente. Aggiorna l'app e "
               "riprova.";
    return std::string(text);
}

}  // namespace velmora::commands
