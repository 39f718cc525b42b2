/*
 * Writes a recovery key with its instructions to a text file the user picks. The command locks the
 * key, asks for a path, builds the text in memory and hands the write to the blocking pool. The
 * reply is the path written, or null when none was chosen.
 */
#include <velmora/commands/account/recovery_key_file.hpp>
#include <velmora/commands/local_files/page_dialogs.hpp>
#include <velmora/commands/local_files/user_file_write.hpp>

#include "password_argument.hpp"

namespace velmora::commands {
namespace {

constexpr std::string_view kRecoveryFileIndent = "         ";

Task<void> save_recovery_key(CommandContext& context, std::string key_argument) {
    const crypto::LockedText key = take_password(key_argument);
    desktop::SaveDialog dialog{"Salva la recovery key", "velmora-recovery-key.txt",
                               desktop::FileFilter{"File di testo", {"txt"}}};
    const auto chosen = co_await ask_issued_path(context, std::move(dialog));
    // Choosing no path is a success with null, so the page can tell it from a failed write.
    if (!chosen) {
        context.call.reply.succeed(nullptr);
        co_return;
    }
    const auto written = co_await write_text_file_job(context.app.blocking_pool(), *chosen,
                                                      recovery_key_file_text(key.view()));
    if (written) {
        context.call.reply.succeed(*chosen);
    } else {
        context.call.reply.fail(written.error());
    }
}

}  // namespace

std::string recovery_key_file_text(std::string_view key_text) {
    constexpr std::string_view kTitle = "Velmora \u2014 recovery key\n\n\n\n";
    constexpr std::string_view kGap = "\n\n\n\n";
    constexpr std::string_view kSentences[] = {
        "Serve a rientrare nel tuo spazio Velmora se dimentichi la password.\n\n",
        "Conservala offline e al sicuro: chi la possiede puo' accedere ai tuoi dati.\n\n",
        "Per usarla: apri Velmora e scegli \"Usa la recovery key\" nella schermata di "
        "accesso.\n\n",
    };
    // Room for the whole text up front: a growing text would free copies of the key unwiped.
    std::size_t room = kTitle.size() + key_text.size() + kGap.size();
    // This sum must mirror the appends below: a piece added there and not here could make the text
    // outgrow its room. Sizes are bytes, so the title's 26 characters count as 28, its dash taking
    // three in UTF-8.
    for (const std::string_view sentence : kSentences) {
        room += kRecoveryFileIndent.size() + sentence.size();
    }
    std::string text;
    text.reserve(room);
    text += kTitle;
    text += key_text;
    text += kGap;
    for (const std::string_view sentence : kSentences) {
        text += kRecoveryFileIndent;
        text += sentence;
    }
    return text;
}

CommandRow save_recovery_key_row() {
    return async_command<save_recovery_key>("salva_recovery_key", Arg<Text>{"chiave"});
}

}  // namespace velmora::commands
