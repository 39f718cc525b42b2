/*
 * Creates an io_context with a concurrency hint of one, turning a Boost system_error thrown by its
 * construction into error text.
 */
#include <boost/system/system_error.hpp>
#include <velmora/app/private_runtime.hpp>

namespace velmora::app {

std::expected<std::unique_ptr<boost::asio::io_context>, std::string> build_private_runtime() {
    try {
        return std::make_unique<boost::asio::io_context>(1);
    } catch (const boost::system::system_error& error) {
        return std::unexpected(error.code().message());
    }
}

}  // namespace velmora::app
