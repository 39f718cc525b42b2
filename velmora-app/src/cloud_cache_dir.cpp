/*
 * Names an account's cache folder after the SipHash-1-3 of its bytes and a closing 0xFF, as 16
 * zero-padded hex digits; changing any of this would leave existing folders unfound.
 */
#include <fmt/format.h>

#include <vector>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/crypto/siphash.hpp>

namespace velmora::app {

std::string cloud_cache_name(std::string_view account) {
    std::vector<std::uint8_t> bytes(account.begin(), account.end());
    bytes.push_back(0xFF);
    return fmt::format("{:016x}", crypto::siphash13(crypto::SipKey{}, bytes));
}

std::filesystem::path cloud_cache_dir(std::string_view account) {
    return data_dir() / "cache" / "cloud" / cloud_cache_name(account);
}

}  // namespace velmora::app
