#pragma once
// The check the commands that name a disk from the page (creations, the rename, the import
// under a typed name) make of that name: one holding a control character or a direction mark
// (state/disk_name_characters.hpp) is refused with the user error "err.disco.nome_caratteri",
// without parameters, since the name would not show as it is.

#include <expected>
#include <string>
#include <string_view>

namespace velmora::commands {

[[nodiscard]] std::expected<void, std::string> typable_disk_name(std::string_view name);

}  // namespace velmora::commands
