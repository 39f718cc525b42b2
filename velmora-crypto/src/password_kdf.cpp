#include <argon2.h>

#include <velmora/crypto/password_kdf.hpp>

#include "secret_memory.hpp"

namespace velmora::crypto {
namespace {

constexpr std::uint32_t kMaxKdfLanes = 0xFFFFFF;
constexpr std::uint32_t kMinKdfMemoryKibPerLane = 8;

bool costs_acceptable(const KdfParams& params) {
    if (params.p_cost < 1 || params.p_cost > kMaxKdfLanes) {
        return false;
    }
    if (params.t_cost < 1 || params.t_cost > kMaxKdfPasses) {
        return false;
    }
    const std::uint64_t lanes_minimum =
        std::uint64_t{kMinKdfMemoryKibPerLane} * std::uint64_t{params.p_cost};
    return params.m_cost >= kMinKdfMemoryKibPerLane && params.m_cost >= lanes_minimum &&
           params.m_cost <= kMaxKdfMemoryKib;
}

}  // namespace

std::expected<LockedKey, CryptoError> password_kdf(std::string_view password, const Salt& salt,
                                                   const KdfParams& params) {
    if (!costs_acceptable(params)) {
        return std::unexpected(CryptoError::Kdf);
    }
    SymKey output;
    argon2_context context{};
    context.out = output.data();
    context.outlen = output.size();
    // libargon2 takes non-const pointers but only reads them (no clearing flags are set).
    context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    context.pwdlen = static_cast<std::uint32_t>(password.size());
    context.salt = const_cast<std::uint8_t*>(salt.data());
    context.saltlen = salt.size();
    context.t_cost = params.t_cost;
    context.m_cost = params.m_cost;
    context.lanes = params.p_cost;
    // The lanes are computed in turn on the caller's thread; the output does not depend on
    // the thread count, and a stored lane count must not decide how many threads we start.
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    context.flags = ARGON2_DEFAULT_FLAGS;

    const int result = argon2_ctx(&context, Argon2_id);
    if (result != ARGON2_OK) {
        wipe(output);
        return std::unexpected(CryptoError::Kdf);
    }
    LockedKey key(output);
    wipe(output);
    return key;
}

}  // namespace velmora::crypto
