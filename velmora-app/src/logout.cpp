/*
 * Signs the session out, but first refuses with an error naming the files being written if copies
 * are in progress. With force set, that check is skipped and sign_out runs at once.
 */
#include <velmora/app/logout.hpp>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/sign_out.hpp>
#include <velmora/app/user_error.hpp>

namespace velmora::app {

Task<std::expected<void, std::string>> logout(std::shared_ptr<AppState> state, bool force,
                                              boost::asio::any_io_executor blocking_pool) {
    if (!force && count_copies_in_progress(*state) > 0) {
        const auto writing = files_being_written(*state);
        co_return std::unexpected(disk_in_use_error(writing, writing.size(), "azione.bloccare"));
    }
    co_return co_await sign_out(std::move(state), std::move(blocking_pool));
}

}  // namespace velmora::app
