#include <velmora/crypto/identity_record.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::crypto {

std::vector<std::uint8_t> encode_identity_blob(const IdentityRecord& record) {
    return encode_record(record);
}

std::expected<IdentityRecord, EncodingError> visit_identity_record(ByteView bytes) {
    return decode_record<IdentityRecord>(bytes);
}

}  // namespace velmora::crypto
