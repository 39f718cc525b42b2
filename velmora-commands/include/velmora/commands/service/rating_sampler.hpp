#pragma once
// Whether the rating prompt is shown this time: the 24 high bits of a random 32-bit number
// scaled to [0, 1) in steps of 2^-24, against the survey rate (the configuration's
// "feedback_survey_rate", 0.15 when absent). The prompt is due when the rate is strictly
// greater than the sample: a rate of 1 or more always, 0 or less (or not a number) never.
//
// Pure; any thread.

#include <cstdint>
#include <optional>

namespace velmora::commands {

inline constexpr float kDefaultSurveyRate = 0.15F;

[[nodiscard]] float rating_sample(std::uint32_t draw);

[[nodiscard]] bool rating_prompt_due(std::optional<float> survey_rate, std::uint32_t draw);

}  // namespace velmora::commands
