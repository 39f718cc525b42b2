#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <optional>
#include <velmora/app/logout.hpp>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/sign_out.hpp>
#include <velmora/app/user_error.hpp>

#include <velmora/app/json_reasons.hpp>

namespace velmora::app {
namespace {

std::optional<bool> force_argument(desktop::Call& call) {
    const auto found = call.args.find("force");
    if (found == call.args.end() || found->is_null()) return false;
    if (found->is_boolean()) return found->get<bool>();
    call.reply.fail("invalid args `force` for command `" + call.name +
                    "`: " + invalid_type_reason(*found, "a boolean"));
    return std::nullopt;
}

Task<void> answer_logout(std::shared_ptr<AppState> state, bool force,
                         boost::asio::any_io_executor blocking_pool, desktop::Reply reply) {
    const auto signed_out = co_await logout(std::move(state), force, std::move(blocking_pool));
    if (signed_out) {
        reply.succeed(nullptr);
    } else {
        reply.fail(signed_out.error());
    }
}

}  // namespace

Task<std::expected<void, std::string>> logout(std::shared_ptr<AppState> state, bool force,
                                              boost::asio::any_io_executor blocking_pool) {
    if (!force && count_copies_in_progress(*state) > 0) {
        const auto writing = files_being_written(*state);
        co_return std::unexpected(disk_in_use_error(writing, writing.size(), "azione.bloccare"));
    }
    co_return co_await sign_out(std::move(state), std::move(blocking_pool));
}

void logout_command(desktop::App& app, std::shared_ptr<AppState> state, desktop::Call& call) {
    const auto force = force_argument(call);
    if (!force) return;
    boost::asio::co_spawn(
        app.runtime(),
        answer_logout(std::move(state), *force, app.blocking_pool(), std::move(call.reply)),
        boost::asio::detached);
}

}  // namespace velmora::app
