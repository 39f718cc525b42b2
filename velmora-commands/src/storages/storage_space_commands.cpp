/*
 * Binds the page's storage commands to the functions that do the work. Each row function takes the
 * command context and the parsed arguments, awaits one function on the application state and
 * writes its outcome to the call's reply. add_storage_space_commands registers the rows under
 * their command names.
 */
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/storage_choice/backend_dto.hpp>
#include <velmora/commands/storages/attach_storage.hpp>
#include <velmora/commands/storages/disk_storages.hpp>
#include <velmora/commands/storages/storage_choice_lists.hpp>
#include <velmora/commands/storages/storage_space_commands.hpp>
#include <velmora/commands/storages/storage_usage.hpp>

namespace velmora::commands {
namespace {

Task<void> storage_usage_row(CommandContext& context) {
    reply_outcome(context.call.reply, co_await storage_usage(*context.state));
}

// The row receives name before space, but disk_storage_ids takes the space first.
Task<void> disk_storage_ids_row(CommandContext& context, std::string name, std::string space) {
    reply_outcome(context.call.reply,
                  co_await disk_storage_ids(*context.state, std::move(space), std::move(name)));
}

Task<void> destination_space_row(CommandContext& context, std::string space) {
    reply_outcome(context.call.reply, co_await destination_space(*context.state, std::move(space)));
}

// import_choices has no error result, so this row replies with success even for an empty list.
// ordered_json keeps the members in the order they were written, where plain json would sort them
// by key.
Task<void> import_choices_row(CommandContext& context) {
    const auto choices = co_await import_choices(*context.state);
    context.call.reply.succeed_ordered(nlohmann::ordered_json(choices));
}

// move_choices takes both values as std::string, so swapping them would still compile.
Task<void> move_choices_row(CommandContext& context, std::string space, std::string name) {
    reply_outcome(context.call.reply,
                  co_await move_choices(*context.state, std::move(space), std::move(name)));
}

Task<void> attach_storage_row(CommandContext& context, BackendDto backend) {
    reply_outcome(context.call.reply, co_await attach_storage(*context.state, std::move(backend)));
}

}  // namespace

// The Arg entries stand in the order of the row function's parameters after the context.
void add_storage_space_commands(CommandTable& table) {
    table.add(async_command<storage_usage_row>("spazio_supporti"));
    table.add(async_command<disk_storage_ids_row>("supporti_del_disco", Arg<Text>{"name"},
                                                  Arg<Space>{"space"}));
    table.add(async_command<destination_space_row>("spazio_destinazione", Arg<Space>{"space"}));
    table.add(async_command<import_choices_row>("supporti_import"));
    table.add(async_command<move_choices_row>("supporti_destinazione", Arg<Space>{"space"},
                                              Arg<Text>{"name"}));
    table.add(async_command<attach_storage_row>("collega_supporto", Arg<BackendChoice>{"backend"}));
}

}  // namespace velmora::commands
