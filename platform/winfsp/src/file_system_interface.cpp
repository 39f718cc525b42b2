/*
 * The fallback read_held: it reads into a fresh buffer, which then becomes the keeper.
 */
#include <velmora/winfsp/file_system_interface.hpp>

namespace velmora::winfsp {

std::expected<HeldRead, NtStatus> FileSystemInterface::read_held(FileContext& context,
                                                                 std::uint32_t length,
                                                                 std::uint64_t offset) {
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(length);
    const auto read = this->read(context, *buffer, offset);
    if (!read) return std::unexpected(read.error());
    // Braced initialisers run left to right, so the span is taken before `buffer` is moved from.
    return HeldRead{{std::span<const std::uint8_t>(*buffer).first(*read)}, std::move(buffer)};
}

}  // namespace velmora::winfsp
