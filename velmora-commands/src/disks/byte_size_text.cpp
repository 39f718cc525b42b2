/*
 * Turns a byte count into text with one decimal and a unit from B to TB, in steps of 1024: 1536
 * becomes "1.5 KB" and 0 becomes "0.0 B". The arithmetic is done in integers, so the rounding is
 * exact.
 */
#include <array>
#include <string_view>
#include <velmora/commands/disks/byte_size_text.hpp>

namespace velmora::commands {
namespace {

constexpr std::array<std::string_view, 5> kByteUnits = {"B", "KB", "MB", "GB", "TB"};

// The power of 1024 whose unit the count is shown in.
std::size_t byte_unit_power(std::uint64_t bytes) {
    std::size_t power = 0;
    unsigned __int128 next = 1024;
    while (power + 1 < kByteUnits.size() && bytes >= next) {
        ++power;
        next *= 1024;
    }
    return power;
}

// bytes / 1024^power in tenths, an exact half rounded to the even tenth.
unsigned __int128 rounded_tenths(std::uint64_t bytes, std::size_t power) {
    const unsigned shift = static_cast<unsigned>(10 * power);
    // Ten times a large 64-bit count would overflow 64 bits, hence the wider type.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
    unsigned __int128 tenths = scaled >> shift;
    const unsigned __int128 remainder = scaled - (tenths << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << shift;  // twice the half
    const unsigned __int128 twice_remainder = remainder * 2;
    // 1280 bytes give 12 tenths and an exact half, and 12 is even, so "1.2 KB"; 1792 give 17 and a
    // half, rounded up to "1.8 KB".
    if (twice_remainder > half || (twice_remainder == half && tenths % 2 == 1)) ++tenths;
    return tenths;
}

std::string decimal_text(unsigned __int128 value) {
    std::string digits;
    // The body runs at least once, so zero gives "0" and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

std::string byte_size_text(std::uint64_t bytes) {
    const std::size_t power = byte_unit_power(bytes);
    const unsigned __int128 tenths = rounded_tenths(bytes, power);
    return decimal_text(tenths / 10) + "." + decimal_text(tenths % 10) + " " +
           std::string(kByteUnits[power]);
}

}  // namespace velmora::commands
