/*
 * Maps a random draw to a fraction and compares it with the survey rate to decide whether the
 * rating prompt is due.
 */
#include <velmora/commands/service/rating_sampler.hpp>

namespace velmora::commands {

float rating_sample(std::uint32_t draw) {
    // A float holds 24 significant bits, so the top 24 bits of the draw convert exactly and the
    // result stays in [0, 1). A draw of 0x80000000 gives 0x800000 / 2^24 = 0.5.
    constexpr float kStep = 1.0F / static_cast<float>(1U << 24);
    return static_cast<float>(draw >> 8) * kStep;
}

// The strict comparison makes both ends exact: a rate of 0 never prompts and a rate of 1 always
// does, as the sample stays below 1.
bool rating_prompt_due(std::optional<float> survey_rate, std::uint32_t draw) {
    return survey_rate.value_or(kDefaultSurveyRate) > rating_sample(draw);
}

}  // namespace velmora::commands
