/*
 * Chains the two checks that stand before a trash command's work, trash_requires_unmount and
 * parse_trash_id, and hands on the first refusal; the id is parsed only once the guard has passed.
 */
#include "chosen_trash_id.hpp"

#include <velmora/commands/history/trash_guard.hpp>
#include <velmora/commands/history/trash_id.hpp>

namespace velmora::commands {

std::expected<u128, std::string> chosen_trash_id(app::AppState& state, std::string_view space,
                                                 std::string_view name, std::string_view id_text) {
    if (auto refused = trash_requires_unmount(state, space, name); !refused)
        return std::unexpected(std::move(refused.error()));
    const auto id = parse_trash_id(id_text);
    if (!id) return std::unexpected(std::string("id non valido"));
    return *id;
}

}  // namespace velmora::commands
