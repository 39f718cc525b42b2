#include <array>
#include <cassert>
#include <type_traits>
#include <utility>
#include <velmora/storage/backend_config.hpp>

namespace velmora::storage {

namespace {

// Stored index of a provider account that carries its linked-account text.
constexpr std::uint32_t kLinkedIndexOffset = 3;
constexpr std::uint32_t kStoredForms = std::variant_size_v<BackendConfig> + kLinkedIndexOffset;

// The linked forms 7 to 9 stand for the last three alternatives, the provider accounts.
static_assert(std::variant_size_v<BackendConfig> == 7);
static_assert(std::is_same_v<std::variant_alternative_t<4, BackendConfig>, config::Dropbox>);
static_assert(std::is_same_v<std::variant_alternative_t<5, BackendConfig>, config::Gdrive>);
static_assert(std::is_same_v<std::variant_alternative_t<6, BackendConfig>, config::OneDrive>);

std::string* account_of(BackendConfig& config) {
    return std::visit(
        [](auto& value) -> std::string* {
            if constexpr (requires { value.account; }) return &value.account;
            return nullptr;
        },
        config);
}

template <std::size_t I>
std::expected<BackendConfig, EncodingError> read_as(Decoder& decoder) {
    using Alternative = std::variant_alternative_t<I, BackendConfig>;
    auto alternative = Codec<Alternative>::read(decoder);
    if (!alternative) return std::unexpected(alternative.error());
    return BackendConfig(std::in_place_index<I>, std::move(*alternative));
}

template <std::size_t... I>
std::expected<BackendConfig, EncodingError> read_alternative(Decoder& decoder, std::uint32_t index,
                                                             std::index_sequence<I...>) {
    using Reader = std::expected<BackendConfig, EncodingError> (*)(Decoder&);
    static constexpr std::array<Reader, sizeof...(I)> readers{&read_as<I>...};
    return readers[index](decoder);
}

std::expected<BackendConfig, EncodingError> read_linked(Decoder& decoder, std::uint32_t index) {
    auto config = read_alternative(decoder, index,
                                   std::make_index_sequence<std::variant_size_v<BackendConfig>>{});
    if (!config) return config;
    auto account = Codec<std::string>::read(decoder);
    if (!account) return std::unexpected(account.error());
    *account_of(*config) = std::move(*account);
    return config;
}

}  // namespace

std::string_view linked_account(const BackendConfig& config) {
    return std::visit(
        [](const auto& value) -> std::string_view {
            if constexpr (requires { value.account; }) return value.account;
            return {};
        },
        config);
}

}  // namespace velmora::storage

namespace velmora {

using storage::BackendConfig;

void Codec<BackendConfig>::write(Encoder& encoder, const BackendConfig& config) {
    assert(!config.valueless_by_exception());
    const std::string_view account = storage::linked_account(config);
    auto index = static_cast<std::uint32_t>(config.index());
    if (!account.empty()) index += storage::kLinkedIndexOffset;
    encoder.write_le(index);
    std::visit([&]<class T>(const T& alternative) { Codec<T>::write(encoder, alternative); },
               config);
    if (!account.empty()) Codec<std::string>::write(encoder, std::string(account));
}

std::expected<BackendConfig, EncodingError> Codec<BackendConfig>::read(Decoder& decoder) {
    const auto index = decoder.read_le<std::uint32_t>();
    if (!index) return std::unexpected(index.error());
    if (*index >= storage::kStoredForms)
        return std::unexpected(EncodingError::invalid_variant(*index, storage::kStoredForms));
    if (*index >= std::variant_size_v<BackendConfig>) {
        return storage::read_linked(decoder, *index - storage::kLinkedIndexOffset);
    }
    return storage::read_alternative(
        decoder, *index, std::make_index_sequence<std::variant_size_v<BackendConfig>>{});
}

}  // namespace velmora
