/*
 * Turns an account record into bytes and back through private mirror structs whose field tuples
 * drive the codec. Writing puts down a container header, the fixed record, then the pending
 * recovery wraps with no count before them. Reading starts at the record, so the header must
 * already be off the bytes, and takes whatever follows the record as pending wraps.
 */
#include <tuple>
#include <utility>
#include <velmora/crypto/container.hpp>
#include <velmora/state/account_record.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::state {

namespace {

// The stored shapes of the record and its costs, in field order.
struct StoredKdf {
    std::uint32_t m_cost = 0;
    std::uint32_t t_cost = 0;
    std::uint32_t p_cost = 0;

    static constexpr auto fields() {
        return std::tuple{&StoredKdf::m_cost, &StoredKdf::t_cost, &StoredKdf::p_cost};
    }
};

struct StoredAccount {
    AccountMode modo = AccountMode::Password;
    crypto::Salt salt{};
    StoredKdf kdf;
    crypto::SealedBlob wrapped_uk;
    std::optional<crypto::SealedBlob> recovery;

    // The tuple's order is the stored order, so moving or inserting an entry changes how existing
    // records read.
    static constexpr auto fields() {
        return std::tuple{&StoredAccount::modo, &StoredAccount::salt, &StoredAccount::kdf,
                          &StoredAccount::wrapped_uk, &StoredAccount::recovery};
    }
};

// Leaves pending_recovery out, because those wraps are appended after the fixed record.
StoredAccount to_stored(const AccountRecord& record) {
    return StoredAccount{.modo = record.modo,
                         .salt = record.salt,
                         .kdf = {.m_cost = record.kdf.m_cost,
                                 .t_cost = record.kdf.t_cost,
                                 .p_cost = record.kdf.p_cost},
                         .wrapped_uk = record.wrapped_uk,
                         .recovery = record.recovery};
}

AccountRecord from_stored(StoredAccount stored) {
    return AccountRecord{.modo = stored.modo,
                         .salt = stored.salt,
                         .kdf = {.m_cost = stored.kdf.m_cost,
                                 .t_cost = stored.kdf.t_cost,
                                 .p_cost = stored.kdf.p_cost},
                         .wrapped_uk = std::move(stored.wrapped_uk),
                         .recovery = std::move(stored.recovery),
                         .pending_recovery = {}};
}

// The pending wraps that end the body, or none when what follows the record is anything else.
std::vector<crypto::SealedBlob> pending_wraps(Decoder& decoder) {
    // With no count stored, the end of the input ends the list. It is all or nothing: two good
    // wraps followed by an absent one give an empty list, not two.
    std::vector<crypto::SealedBlob> pending;
    while (decoder.remaining() > 0) {
        auto wrap = Codec<std::optional<crypto::SealedBlob>>::read(decoder);
        if (!wrap || !*wrap) return {};
        pending.push_back(std::move(**wrap));
    }
    return pending;
}

}  // namespace

std::vector<std::uint8_t> encode_account_record(std::uint16_t version,
                                                const AccountRecord& record) {
    const crypto::ContainerHeader header = crypto::sealed_header_word(version);
    std::vector<std::uint8_t> out(header.begin(), header.end());
    append_record(out, to_stored(record));
    // Each wrap is written as a present optional, the form pending_wraps requires; an absent one
    // would make it discard the whole list.
    for (const crypto::SealedBlob& pending : record.pending_recovery)
        append_record(out, std::optional<crypto::SealedBlob>(pending));
    return out;
}

std::expected<AccountRecord, EncodingError> visit_account_record(
    std::span<const std::uint8_t> body) {
    Decoder decoder(body);
    auto stored = Codec<StoredAccount>::read(decoder);
    // Only a failure in the fixed record is an error; an unreadable tail just leaves
    // pending_recovery empty.
    if (!stored) {
        return std::unexpected(stored.error());
    }
    AccountRecord record = from_stored(std::move(*stored));
    record.pending_recovery = pending_wraps(decoder);
    return record;
}

}  // namespace velmora::state
