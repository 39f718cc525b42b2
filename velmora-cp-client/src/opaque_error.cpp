/*
 * Turns an OPAQUE error code into a constant text; a value that matches no case leaves the switch
 * and gets the same text as Internal.
 */
#include <velmora/cp-client/opaque_error.hpp>

namespace velmora::cp_client {

std::string_view opaque_error_text(OpaqueError error) {
    switch (error) {
        case OpaqueError::Internal:
            return kOpaqueInternalText;
        case OpaqueError::Serialization:
            return kOpaqueSerializationText;
        case OpaqueError::IdentityElement:
            return kOpaqueIdentityText;
        case OpaqueError::InvalidLogin:
            return kOpaqueInvalidLoginText;
    }
    return kOpaqueInternalText;
}

}  // namespace velmora::cp_client
