/*
 * Turns the stored credentials into a versioned byte string and merges such a string back into the
 * state. Export writes the records in sequence while holding the state's lock. Import first parses
 * the whole input into a local list without the lock, and takes the lock only once the input has
 * proved complete, so a refused string leaves the state unchanged. The writing and reading
 * functions mirror each other field by field, so a change to one side needs the same change on the
 * other and a new version number.
 */
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <velmora/webauthn/credential_export.hpp>

#include "authenticator_state.hpp"

namespace velmora::webauthn {
namespace {

using detail::StoredCredential;

// Version 1: a count, then per credential its id, relying party and user id (each a 16-bit
// length and the bytes), its secret and public keys and its signature counter; numbers little
// endian.
constexpr std::uint8_t kVersion = 1;

// Lowest byte first: 258 (0x0102) in two bytes gives 02 01.
void put_number(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Only the low 16 bits of the length are written, so a field must not exceed 65535 bytes for it to
// read back correctly.
void put_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> field) {
    put_number(out, static_cast<std::uint32_t>(field.size()), 2);
    out.insert(out.end(), field.begin(), field.end());
}

// A cursor over borrowed input: each successful read takes bytes off the front. The spans it
// returns point into that input and are valid only as long as it is.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    std::optional<std::uint32_t> number(int bytes) {
        if (in_.size() < static_cast<std::size_t>(bytes)) return std::nullopt;
        std::uint32_t value = 0;
        // The byte is widened to unsigned before the shift, since the fourth byte moves by 24 bits
        // and could overflow a signed int. The bytes 02 01 give 2 + 256 = 258.
        for (int i = 0; i < bytes; ++i) value |= std::uint32_t{in_[i]} << (8 * i);
        in_ = in_.subspan(bytes);
        return value;
    }
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count) {
        if (in_.size() < count) return std::nullopt;
        const auto taken = in_.first(count);
        in_ = in_.subspan(count);
        return taken;
    }
    std::optional<std::span<const std::uint8_t>> field() {
        const auto length = number(2);
        if (!length) return std::nullopt;
        // If the bytes are short, the length has already been consumed, so after a failure the
        // reader no longer stands at the start of a field.
        return bytes(*length);
    }
    [[nodiscard]] bool done() const { return in_.empty(); }

  private:
    std::span<const std::uint8_t> in_;
};

std::optional<StoredCredential> read_credential(Reader& in) {
    // The reads must stay in the order export_credentials writes them, because the format has no
    // field tags.
    const auto id = in.field();
    const auto rp_id = in.field();
    const auto user_id = in.field();
    StoredCredential credential;
    const auto secret_key = in.bytes(credential.secret_key.size());
    const auto public_key = in.bytes(credential.public_key.size());
    const auto sign_count = in.number(4);
    // One check covers all six reads. A later read may succeed after an earlier one failed, but
    // then on misplaced bytes, so nothing is used unless every read succeeded.
    if (!id || !rp_id || !user_id || !secret_key || !public_key || !sign_count) {
        return std::nullopt;
    }
    credential.id.assign(id->begin(), id->end());
    credential.rp_id.assign(rp_id->begin(), rp_id->end());
    credential.user_id.assign(user_id->begin(), user_id->end());
    std::ranges::copy(*secret_key, credential.secret_key.begin());
    std::ranges::copy(*public_key, credential.public_key.begin());
    credential.sign_count = *sign_count;
    return credential;
}

void wipe(std::vector<StoredCredential>& credentials) {
    for (StoredCredential& credential : credentials) {
        // sodium_memzero is used because an ordinary fill just before the elements are destroyed
        // could be optimised away.
        sodium_memzero(credential.secret_key.data(), credential.secret_key.size());
    }
    credentials.clear();
}

}  // namespace

std::vector<std::uint8_t> export_credentials() {
    detail::AuthenticatorState& state = detail::authenticator_state();
    // Held for the whole export, so the count written first matches the records that follow. With
    // no credentials the result is 5 bytes: the version and a count of zero.
    const std::lock_guard lock(state.mutex);
    std::vector<std::uint8_t> out{kVersion};
    put_number(out, static_cast<std::uint32_t>(state.credentials.size()), 4);
    for (const StoredCredential& credential : state.credentials) {
        put_field(out, credential.id);
        put_field(out, {reinterpret_cast<const std::uint8_t*>(credential.rp_id.data()),
                        credential.rp_id.size()});
        put_field(out, credential.user_id);
        out.insert(out.end(), credential.secret_key.begin(), credential.secret_key.end());
        out.insert(out.end(), credential.public_key.begin(), credential.public_key.end());
        put_number(out, credential.sign_count, 4);
    }
    return out;
}

bool import_credentials(std::span<const std::uint8_t> exported) {
    Reader in(exported);
    const auto version = in.number(1);
    const auto count = in.number(4);
    // An empty optional compares unequal to kVersion, so empty input is refused here as well as an
    // unknown version.
    if (version != kVersion || !count) return false;
    std::vector<StoredCredential> read;
    // The count is not used to reserve memory. One larger than the data supports ends at the first
    // record that cannot be read in full.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto credential = read_credential(in);
        if (!credential) {
            wipe(read);
            return false;
        }
        read.push_back(std::move(*credential));
    }
    // Bytes left over after the last record mean that the string is not a valid export, so it is
    // refused as a whole.
    if (!in.done()) {
        wipe(read);
        return false;
    }
    detail::AuthenticatorState& state = detail::authenticator_state();
    const std::lock_guard lock(state.mutex);
    for (StoredCredential& credential : read) {
        // The search also covers entries appended earlier in this loop, so an id that occurs twice
        // in the string is stored once and its counters are merged.
        const auto held =
            std::ranges::find(state.credentials, credential.id, &StoredCredential::id);
        if (held == state.credentials.end()) {
            state.credentials.push_back(credential);
        } else {
            // Only the counter of a held credential can change. With 7 held and 5 imported it
            // stays 7, so restoring an older export does not move the counter back.
            held->sign_count = std::max(held->sign_count, credential.sign_count);
        }
    }
    wipe(read);
    return true;
}

}  // namespace velmora::webauthn
