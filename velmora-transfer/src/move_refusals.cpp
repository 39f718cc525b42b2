/*
 * Turns an error into the text to show, passing the move's own refusals through unchanged.
 */
#include <algorithm>
#include <velmora/transfer/move_refusals.hpp>

namespace velmora::transfer {

std::string move_failure_text(const state::CoreError& error) {
    static constexpr std::string_view kRefusals[] = {kAlreadyOnDestination, kNoMovePending,
                                                     kMoveNotConcluded};
    const std::string* text = error.payload_if<std::string>();
    // The kind must match too, as the refusals are raised through CoreError::serialization.
    if (error.kind() == state::CoreError::Kind::Serialization && text != nullptr &&
        std::ranges::find(kRefusals, *text) != std::end(kRefusals)) {
        return *text;
    }
    return error.message();
}

}  // namespace velmora::transfer
