/*
 * Holds orphan candidates back until they have stayed unnamed for a grace period. aged_orphans
 * reads the times noted in a local record, notes new candidates with the current time, returns
 * those old enough and writes the record back if it changed.
 */
#include <map>
#include <velmora/engine/orphan_sightings.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::engine {

namespace {

// Fragment key -> when this computer first found it unnamed, in seconds since 1970.
using Sightings = std::map<std::string, std::uint64_t>;

Sightings read_sightings(const std::filesystem::path& record) {
    const auto bytes = storage::read_file(record);
    // A missing or undecodable record counts as empty, so each candidate starts its wait again.
    if (!bytes) return {};
    auto sightings = decode_record<Sightings>(*bytes);
    return sightings ? std::move(*sightings) : Sightings{};
}

void write_sightings(const std::filesystem::path& record, const Sightings& sightings) {
    if (storage::create_folders_durably(record.parent_path())) return;
    (void)storage::write_file_durably(record, encode_record(sightings));
}

bool aged(const OrphanAging& aging, std::uint64_t first_seen) {
    // The first test guards the unsigned subtraction when the clock has gone back. With a grace of
    // 100 and a key first seen at 1000, the key is aged at 1100 but not at 1099 or at 900.
    return first_seen <= aging.now_secs && aging.now_secs - first_seen >= aging.grace_secs;
}

}  // namespace

std::vector<std::string> aged_orphans(const OrphanAging& aging,
                                      const std::vector<std::string>& candidates) {
    const Sightings noted = read_sightings(aging.record);
    // Built from the candidates alone, so a key that stops being an orphan loses its note and
    // would wait the full period if it came back.
    Sightings sightings;
    std::vector<std::string> orphans;
    for (const std::string& key : candidates) {
        const auto found = noted.find(key);
        const std::uint64_t first_seen = found == noted.end() ? aging.now_secs : found->second;
        sightings.emplace(key, first_seen);
        if (aged(aging, first_seen)) orphans.push_back(key);
    }
    if (sightings != noted) write_sightings(aging.record, sightings);
    return orphans;
}

}  // namespace velmora::engine
