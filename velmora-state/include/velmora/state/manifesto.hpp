#pragma once
// Manifesto: the manifest of an export package, the plaintext of its sealed manifest record,
// in its stored field order. The import reads it to preview and recreate the disk.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace velmora::state {

struct Manifesto {
    std::string nome;  // the disk's name in the catalog
    std::optional<std::string> descrizione;
    std::pair<std::uint8_t, std::uint8_t> ec{};  // data, parity of the exported disk
    std::optional<std::uint64_t> snapshot_interval_secs;
    std::optional<std::uint64_t> dimensione;  // declared size in bytes
    std::uint64_t chunk = 0;                  // chunks in the disk's placement
    std::uint64_t byte = 0;                   // their ciphertext bytes
    std::uint64_t esportato_il = 0;           // Unix seconds
    std::uint16_t formato_stato = 0;          // container version of the packaged state

    static constexpr auto fields() {
        return std::tuple{&Manifesto::nome,         &Manifesto::descrizione,
                          &Manifesto::ec,           &Manifesto::snapshot_interval_secs,
                          &Manifesto::dimensione,   &Manifesto::chunk,
                          &Manifesto::byte,         &Manifesto::esportato_il,
                          &Manifesto::formato_stato};
    }
    bool operator==(const Manifesto&) const = default;
};

}  // namespace velmora::state
