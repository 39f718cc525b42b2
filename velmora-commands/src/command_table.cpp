/*
 * Routes a named call from the desktop shell to the command registered for it and reads the call's
 * JSON arguments. dispatch moves the call into a shared context, then runs a synchronous command
 * on the spot or spawns an asynchronous one, and in both cases an exception that escapes is turned
 * into a failed reply. CallArguments parses the raw frame, or a frame rebuilt from the parsed
 * arguments when there is no raw text, and keeps the document beside the fields read from it.
 * release_call_texts overwrites a call's argument text once the command is done with it.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::commands {
namespace {

// What a failed call answers when its body threw instead of answering.
void answer_escaped(desktop::Reply& reply, const std::exception_ptr& error) {
    // A body may answer first and throw afterwards; its own answer then stands.
    if (reply.answered()) return;
    // Kept when the thrown object does not derive from std::exception and so has no text to offer.
    std::string text = "errore inatteso";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        text = caught.what();
    } catch (...) {
    }
    reply.fail(app::session_expired_error(text));
}

void run_sync(const SyncRun& run, CommandContext& context) {
    try {
        run(context);
    } catch (...) {
        answer_escaped(context.call.reply, std::current_exception());
    }
}

// Both parameters are taken by value so that they live in the coroutine frame: a command written
// as a lambda keeps its captures in the function object, which must outlast each suspension.
Task<void> run_async(AsyncRun run, std::shared_ptr<CommandContext> context) {
    co_await run(*context);
}

// Each task on a strand of its own: a task that waits on two operations at once (a request
// against its time limit) has the first to complete cancel the other, and a cancellation must
// never run beside the completion it cancels on another of the runtime's threads.
void spawn_async(const AsyncRun& run, std::shared_ptr<CommandContext> context) {
    const auto executor = boost::asio::make_strand(context->app.runtime());
    boost::asio::co_spawn(executor, run_async(run, context),
                          [context](const std::exception_ptr& error) {
                              if (error) answer_escaped(context->call.reply, error);
                          });
}

// A cursor at a value, whatever it holds; the value is passed over.
struct WholeValue {
    using type = JsonCursor;
    static constexpr std::string_view expected = "a value";
    static Read<type> read(JsonCursor& value) {
        // The copy is made before skipping, so the result points at the start of the value while
        // the caller's cursor moves on to what follows it.
        JsonCursor start = value;
        value.skip_value();
        return start;
    }
};

// Three outcomes: a frame that is no object is an error, a frame without `args` gives empty
// fields, and an `args` that is present must itself be an object.
Read<Fields> frame_arguments(const cp_client::JsonDocument& document) {
    JsonCursor cursor(document);
    if (cursor.peek().kind != cp_client::JsonTokenKind::BeginObject) {
        return std::unexpected(std::string("frame non valido"));
    }
    const Fields frame(cursor);
    auto args = frame.get<Optional<WholeValue>>("args");
    if (!args) return std::unexpected(std::move(args.error()));
    if (!*args) return Fields();
    if ((*args)->peek().kind != cp_client::JsonTokenKind::BeginObject) {
        return std::unexpected(read_mismatch(**args, "a map"));
    }
    return Fields(**args);
}

// Every string value inside `value`, however deep, overwritten with zeros.
void wipe_json_strings(nlohmann::json& value) {
    if (value.is_string()) {
        // get_ref gives the string stored in the tree, so the zeros land in that buffer and not in
        // a copy.
        crypto::wipe_copy(value.get_ref<std::string&>());
        return;
    }
    if (value.is_structured()) {
        for (auto& item : value) wipe_json_strings(item);
    }
}

}  // namespace

// A row whose name is already registered replaces the earlier one.
void CommandTable::add(CommandRow row) {
    rows_.insert_or_assign(row.name, std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
    const auto found = rows_.find(name);
    return found == rows_.end() ? nullptr : &found->second;
}

// False means that no command has this name, and `call` is then untouched, so the caller can still
// answer it. True means that the call was taken over, even when it was answered with a failure.
bool dispatch(const CommandTable& table, desktop::App& app, desktop::Call& call) {
    const CommandRow* row = table.find(call.name);
    if (row == nullptr) return false;
    auto state = app.state<app::AppState>();
    if (!state) {
        call.reply.fail("state not managed");
        return true;
    }
    // From here on `call` is moved from, so replies go through the context. Shared ownership lets
    // an asynchronous command go on after dispatch has returned.
    auto context =
        std::make_shared<CommandContext>(CommandContext{app, std::move(state), std::move(call)});
    if (const auto* sync = std::get_if<SyncRun>(&row->run)) {
        run_sync(*sync, *context);
    } else {
        spawn_async(std::get<AsyncRun>(row->run), std::move(context));
    }
    return true;
}

// The fields start out as an error, which stays in place if the text does not parse.
CallArguments::CallArguments(const desktop::Call& call)
    : fields_(std::unexpected(std::string("frame non valido"))) {
    std::string made;
    std::string_view text = call.frame;
    if (text.empty()) {
        // Arguments of {"a":1} become the text {"args":{"a":1}}, so both sources share one reader.
        // The replace handler substitutes invalid UTF-8 where dump would otherwise throw.
        made = nlohmann::json::object({{"args", call.args}})
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text = made;
    }
    auto document = cp_client::read_json_body(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!document) return;
    // The document goes to its final place on the heap before any cursor is built over it.
    document_ = std::make_unique<cp_client::JsonDocument>(std::move(*document));
    fields_ = frame_arguments(*document_);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

void release_call_texts(desktop::Call& call) {
    crypto::wipe_copy(call.frame);
    // The strings are wiped before the assignment below, which would otherwise free them with
    // their contents intact.
    wipe_json_strings(call.args);
    call.args = nlohmann::json::object();
}

Task<void> answered() {
    co_return;
}

}  // namespace velmora::commands
