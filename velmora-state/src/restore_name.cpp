/*
 * Builds the path for a restored file by putting a suffix between the stem and the last extension:
 * "docs/a.tar.gz" becomes "docs/a.tar (ripristinato).gz", and attempt 3 gives "docs/a.tar
 * (ripristinato 3).gz". A path without a slash comes out with a leading one.
 */
#include <fmt/format.h>

#include <velmora/state/restore_name.hpp>

namespace velmora::state {

std::string restored_path_candidate(std::string_view original_path, std::uint64_t attempt) {
    const std::size_t slash = original_path.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : original_path.substr(0, slash);
    const std::string_view name =
        slash == std::string_view::npos ? original_path : original_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so ".env" becomes ".env (ripristinato)".
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
    const std::string suffix =
        attempt <= 1 ? std::string(" (ripristinato)") : fmt::format(" (ripristinato {})", attempt);
    return fmt::format("{}/{}{}{}", parent, stem, suffix, extension);
}

}  // namespace velmora::state
