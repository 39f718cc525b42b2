/*
 * Makes the random token of a launch, 32 bytes written as 64 hex digits, and compares an offered
 * token with it.
 */
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <velmora/desktop/launch_token.hpp>

namespace velmora::desktop {

std::string new_launch_token() {
    std::array<std::uint8_t, 32> bytes{};
    // getrandom may give fewer bytes than asked, so the loop requests the rest until the array is
    // full.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        // Without the system's random source no token can be trusted; nothing can go on.
        if (got < 0) std::abort();
        done += static_cast<std::size_t>(got);
    }
    constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const std::uint8_t byte : bytes) {
        // High half first: the byte 0xA7 becomes "a7".
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    return token;
}

bool same_token(std::string_view expected, std::string_view offered) {
    if (expected.size() != offered.size()) return false;
    // Differences are gathered over the full length instead of stopping at the first, so the time
    // taken does not tell how many leading characters match. volatile keeps the loop from being
    // shortened.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference = difference | static_cast<unsigned char>(expected[i] ^ offered[i]);
    }
    return difference == 0;
}

}  // namespace velmora::desktop
