/*
 * Turns the records about disks, their sizes, uploads, checks and trash into ordered JSON objects.
 * Each overload replaces the whole target value with a list of key and value pairs, and a member
 * that is itself a record is converted by its own overload as its pair is built. No key depends on
 * a condition here, so every object of a kind has the same keys. The overloads share no state and
 * can be called in any order.
 */
#include <nlohmann/json.hpp>
#include <velmora/commands/records/disk_records.hpp>

namespace velmora::commands {

void to_json(nlohmann::ordered_json& json, const DiskMoveInfo& move) {
    // Keys match the member names exactly. They are part of the format, so renaming a member must
    // not carry over to the string beside it.
    json = {{"tipo", move.tipo},
            {"provider", move.provider},
            {"da_copiare", move.da_copiare},
            {"iniziato", move.iniziato}};
}

void to_json(nlohmann::ordered_json& json, const SizePoint& point) {
    json = {{"at", point.at},
            {"bytes", point.bytes},
            {"seq", point.seq},
            {"kind", point.kind},
            {"title", point.title}};
}

// With 3 entries, 900 bytes, 200 of them pinned, and a cap of 1000, this gives
// {"entries":3,"bytes":900,"pinned_bytes":200,"cap":1000}, in that order.
void to_json(nlohmann::ordered_json& json, const CacheStats& stats) {
    json = {{"entries", stats.entries},
            {"bytes", stats.bytes},
            {"pinned_bytes", stats.pinned_bytes},
            {"cap", stats.cap}};
}

// Unlike in CloudStatus, the errore key is written on every call, so its presence alone does not
// signal a failure; a reader has to look at the value.
void to_json(nlohmann::ordered_json& json, const UploadStatus& status) {
    json = {{"pending", status.pending},
            {"closing", status.closing},
            {"kbps", status.kbps},
            {"errore", status.errore},
            {"non_salvati", status.non_salvati},
            {"files", status.files},
            {"dirs", status.dirs},
            {"logical_bytes", status.logical_bytes},
            {"physical_bytes", status.physical_bytes}};
}

void to_json(nlohmann::ordered_json& json, const PendingInfo& pending) {
    json = {
        {"has_pending", pending.has_pending}, {"files", pending.files}, {"chunks", pending.chunks}};
}

void to_json(nlohmann::ordered_json& json, const DiskSizeInfo& size) {
    json = {{"dimensione", size.dimensione},
            {"occupato", size.occupato},
            {"libero_supporto", size.libero_supporto}};
}

void to_json(nlohmann::ordered_json& json, const DiskCheckReport& report) {
    json = {{"recuperati", report.recuperati},
            {"file_incompleti", report.file_incompleti},
            {"orfani_residui", report.orfani_residui},
            {"chunk_liberati", report.chunk_liberati},
            {"spazio_liberato", report.spazio_liberato}};
}

void to_json(nlohmann::ordered_json& json, const UnblockReport& report) {
    json = {{"file_rimossi", report.file_rimossi}, {"blocchi", report.blocchi}};
}

void to_json(nlohmann::ordered_json& json, const TrashedDiskInfo& disk) {
    json = {{"name", disk.name},
            {"id", disk.id},
            {"deleted_at", disk.deleted_at},
            {"is_byo", disk.is_byo},
            {"retention_secs", disk.retention_secs}};
}

void to_json(nlohmann::ordered_json& json, const OpenFilesState& files) {
    json = {{"aperti", files.aperti}, {"scrivendo", files.scrivendo}};
}

// The library builds an object only if every element of the list is a pair starting with a string.
// One entry of another shape would silently turn the whole record into an array, so keep new
// fields in the same form.
void to_json(nlohmann::ordered_json& json, const DiskListEntry& entry) {
    // The values are copied as they stand: nothing checks here that, say, the reclaiming or
    // operazione counters agree with the flag or text they go with.
    json = {{"id", entry.id},
            {"name", entry.name},
            {"description", entry.description},
            {"files", entry.files},
            {"dirs", entry.dirs},
            {"logical_bytes", entry.logical_bytes},
            {"physical_bytes", entry.physical_bytes},
            {"dimensione", entry.dimensione},
            {"mounted_on", entry.mounted_on},
            {"closing", entry.closing},
            {"needs_reauth", entry.needs_reauth},
            {"formato_da_convertire", entry.formato_da_convertire},
            {"is_byo", entry.is_byo},
            {"byo_provider", entry.byo_provider},
            {"space", entry.space},
            {"size_history", entry.size_history},
            {"damaged", entry.damaged},
            {"reclaiming", entry.reclaiming},
            {"reclaiming_done", entry.reclaiming_done},
            {"reclaiming_total", entry.reclaiming_total},
            {"spostamento", entry.spostamento},
            {"operazione", entry.operazione},
            {"operazione_fatti", entry.operazione_fatti},
            {"operazione_totale", entry.operazione_totale},
            {"errore_upload", entry.errore_upload}};
}

}  // namespace velmora::commands
