#pragma once
// disk_storage_ids ("supporti_del_disco"): the ids of the storages of the first active disk of
// exactly that name (engine::space_backend_ids, in the disk's order), or the id of the space's
// default back end when the disk lists none. Refusals: select_space's texts, "disco non
// trovato", and the display text of a catalog that does not load or of back ends that do not
// open ("factory dei backend non configurata (disco BYO)" without a factory).
//
// destination_space ("spazio_destinazione"): where a new disk of the space would keep its data
// ("dove": the account's e-mail for "cloud", else the data folder as text, bytes without a text
// form as U+FFFD) and the free bytes of the space's default back end, or null.
//
// Both hold the session mutex only while the space is chosen; catalogs and quotas are read
// after it is released.

#include <expected>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::vector<std::string>, std::string>> disk_storage_ids(
    app::AppState& state, std::string space, std::string name);

[[nodiscard]] Task<std::expected<DestinationSpace, std::string>> destination_space(
    app::AppState& state, std::string space);

}  // namespace velmora::commands
