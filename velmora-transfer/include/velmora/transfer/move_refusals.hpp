#pragma once
// The refusals of a disk move and of its conclusion. They travel as CoreError Serialization
// values, whose display puts the state layer's prefix before them; move_failure_text gives a
// caller the text to show: these refusals bare, any other failure as its display text.

#include <string>
#include <string_view>
#include <velmora/state/core_error.hpp>

namespace velmora::transfer {

inline constexpr std::string_view kAlreadyOnDestination = "il disco è già su quel supporto";
inline constexpr std::string_view kNoMovePending = "nessuno spostamento in corso su questo disco";
inline constexpr std::string_view kMoveNotConcluded =
    "lo spostamento non è ancora concluso: la sorgente non si libera";

[[nodiscard]] std::string move_failure_text(const state::CoreError& error);

}  // namespace velmora::transfer
