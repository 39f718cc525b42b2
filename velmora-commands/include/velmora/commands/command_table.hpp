#pragma once
// The command table and the dispatch of one call through it.
//
// A row is a command's name, its kind and its run: a synchronous command runs to its answer on
// the calling (main) thread; an asynchronous one is moved whole into one task of the shared
// runtime, which nobody awaits. A row made by sync_command or async_command reads its
// arguments, in the order listed, before its body: the first key missing or ill-typed fails
// the call with "invalid args `{key}` for command `{command}`: {reason}" (arguments.hpp for
// the reasons) and the body does not run. Once read, the call's frame text and argument object
// are wiped and emptied: a secret argument lives on only in what its reader made of it. A body
// answers the call itself, once; an exception escaping it answers with the session-expired rule
// applied to its message.
//
// dispatch matches the name byte for byte; a name not in the table is left untouched for the
// framework to answer "Command {name} not found".

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/arguments.hpp>
#include <velmora/desktop/call.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

// One call, owned by its command from dispatch to answer.
struct CommandContext {
    desktop::App app;
    std::shared_ptr<app::AppState> state;
    desktop::Call call;
};

using SyncRun = std::function<void(CommandContext&)>;
using AsyncRun = std::function<Task<void>(CommandContext&)>;

struct CommandRow {
    std::string_view name;
    std::variant<SyncRun, AsyncRun> run;
};

class CommandTable {
  public:
    // A later row of the same name replaces the earlier.
    void add(CommandRow row);
    [[nodiscard]] const CommandRow* find(std::string_view name) const;

  private:
    std::unordered_map<std::string_view, CommandRow> rows_;
};

// True when the name is in the table: the call then belongs to its command.
[[nodiscard]] bool dispatch(const CommandTable& table, desktop::App& app, desktop::Call& call);

// An argument of a row: its key and the reader of its value.
template <class R>
struct Arg {
    std::string_view key;
};

// The argument object of a call, from its frame as received (or, for a call made in the
// process, from its parsed arguments).
class CallArguments {
  public:
    explicit CallArguments(const desktop::Call& call);

    template <class R>
    [[nodiscard]] Read<typename R::type> get(std::string_view key) const {
        if (!fields_) return std::unexpected(fields_.error());
        return fields_->template get<R>(key);
    }

  private:
    std::unique_ptr<cp_client::JsonDocument> document_;  // the cursors point into it
    Read<Fields> fields_;
};

[[nodiscard]] std::string invalid_args_text(std::string_view key, std::string_view command,
                                            std::string_view reason);

// Overwrites the texts of the call's frame and arguments with zeros and empties both.
void release_call_texts(desktop::Call& call);

// The values of `args` in order, or none after failing the call with the first fault.
template <class... R>
std::optional<std::tuple<typename R::type...>> read_arguments(CommandContext& context,
                                                              const Arg<R>&... args) {
    if constexpr (sizeof...(R) == 0) {
        release_call_texts(context.call);
        return std::tuple<>{};
    }
    const CallArguments arguments(context.call);
    std::optional<std::string> failure;
    [[maybe_unused]] auto read_one =
        [&]<class Reader>(const Arg<Reader>& arg) -> std::optional<typename Reader::type> {
        if (failure) return std::nullopt;
        auto value = arguments.template get<Reader>(arg.key);
        if (value) return std::move(*value);
        failure = invalid_args_text(arg.key, context.call.name, value.error());
        return std::nullopt;
    };
    // Braced initialisation reads the arguments left to right.
    std::tuple<std::optional<typename R::type>...> values{read_one(args)...};
    release_call_texts(context.call);
    if (failure) {
        context.call.reply.fail(*failure);
        return std::nullopt;
    }
    return std::apply(
        [](auto&&... value) { return std::tuple<typename R::type...>{std::move(*value)...}; },
        std::move(values));
}

// Body: void(CommandContext&, values...).
template <auto Body, class... R>
CommandRow sync_command(std::string_view name, Arg<R>... args) {
    return CommandRow{name, SyncRun([args...](CommandContext& context) {
                          auto values = read_arguments(context, args...);
                          if (!values) return;
                          std::apply([&](auto&&... value) { Body(context, std::move(value)...); },
                                     std::move(*values));
                      })};
}

// A task with nothing left to do: the call was answered already.
[[nodiscard]] Task<void> answered();

// Body: Task<void>(CommandContext&, values...).
template <auto Body, class... R>
CommandRow async_command(std::string_view name, Arg<R>... args) {
    return CommandRow{name, AsyncRun([args...](CommandContext& context) -> Task<void> {
                          auto values = read_arguments(context, args...);
                          if (!values) return answered();
                          return std::apply(
                              [&](auto&&... value) { return Body(context, std::move(value)...); },
                              std::move(*values));
                      })};
}

}  // namespace velmora::commands
