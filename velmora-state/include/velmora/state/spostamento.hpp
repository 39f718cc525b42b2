#pragma once
// Spostamento: a move of a disk to other storages, started and not yet concluded. While it
// is in the disk's catalog entry the disk is opened over its own back ends and the
// destination's together.

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>
#include <velmora/storage/backend_config.hpp>

namespace velmora::state {

struct Spostamento {
    std::vector<storage::BackendConfig> destinazione;
    std::pair<std::uint8_t, std::uint8_t> ec{};  // data, parity at the destination
    std::uint64_t avviato_il = 0;                // Unix seconds

    static constexpr auto fields() {
        return std::tuple{&Spostamento::destinazione, &Spostamento::ec, &Spostamento::avviato_il};
    }
    bool operator==(const Spostamento&) const = default;
};

}  // namespace velmora::state
