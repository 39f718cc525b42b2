/*
 * Turns a failed call's result code into a Failure, and a Failure into its name.
 */
#include <velmora/webauthn/failure_name.hpp>

namespace velmora::webauthn {

std::string_view failure_name(Failure failure) {
    switch (failure) {
        case Failure::Cancelled:
            return "Cancelled";
        case Failure::UserVerificationRequired:
            return "UserVerificationRequired";
        case Failure::Internal:
            return "Internal";
    }
    return "Internal";
}

Failure failure_of(Hresult result) {
    // Just the user's cancel is told apart: a time-out, for one, becomes Internal.
    return result == kNteUserCancelled ? Failure::Cancelled : Failure::Internal;
}

}  // namespace velmora::webauthn
