#pragma once
// The names a trash entry is restored under when its original path is taken:
// "/docs/report.pdf" becomes "/docs/report (ripristinato).pdf", then
// "/docs/report (ripristinato 2).pdf", and so on. Pure.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::state {

// The candidate for the `attempt`-th try (1 for the first). The extension is the name's text
// from its last "." on, none when the name starts with its only "." or has none; the parent is
// the text before the last "/", empty without one.
[[nodiscard]] std::string restored_path_candidate(std::string_view original_path,
                                                  std::uint64_t attempt);

}  // namespace velmora::state
