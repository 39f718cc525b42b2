/*
 * Turns the JSON bytes of an ad manifest, or of a set of ad rules alone, into typed records. A
 * record reader lists JSON names beside the members they fill and hands that list to read_record;
 * nesting comes from naming one reader as the field reader of another, from the manifest down
 * through slots to rules and creatives. Integers narrower than 64 bits are range-checked before
 * they are narrowed. A failed read comes back as a JsonError instead of a half-filled record.
 */
#include <fmt/format.h>

#include <limits>
#include <velmora/cp-client/ads_manifest.hpp>
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>

namespace velmora::cp_client {
namespace {

// Reads the full 64-bit value and narrows it after the comparison, so that a large number is
// refused instead of wrapping: for std::uint16_t 65535 passes and 65536 is an error, where a bare
// cast would give 0.
template <class T>
JsonResult<T> read_bounded(JsonCursor& in) {
    JsonResult<std::uint64_t> value = read_u64(in);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value > std::numeric_limits<T>::max()) {
        return std::unexpected(JsonError{
            fmt::format("{} is out of range 0..{}", *value, std::numeric_limits<T>::max())});
    }
    return static_cast<T>(*value);
}

// A null is recognised by peek and consumed here, before read_bounded could meet it. Null gives an
// empty optional, while 0 gives an optional that holds 0.
template <class T>
JsonResult<std::optional<T>> read_optional_bounded(JsonCursor& in) {
    if (in.peek().kind == JsonTokenKind::Null) {
        in.next();
        return std::nullopt;
    }
    JsonResult<T> value = read_bounded<T>(in);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(*value);
}

// An absent Defaulted field is no error: the field readers leave its member as the record
// initialised it.
constexpr auto kDefaulted = FieldPresence::Defaulted;
constexpr auto kRequired = FieldPresence::Required;

JsonResult<AdRules> read_rules(JsonCursor& in) {
    AdRules out;
    // A record may also come as an array, read by position, so the order of these entries matters
    // as much as their names.
    const JsonField fields[] = {
        field("max_per_session", kDefaulted, out.max_per_session,
              read_optional_bounded<std::uint32_t>),
        field("min_interval_secs", kDefaulted, out.min_interval_secs, read_optional_u64),
        field("dismissible", kDefaulted, out.dismissible, read_bool),
        field("duration_secs", kDefaulted, out.duration_secs, read_bounded<std::uint32_t>),
        field("skippable_after_secs", kDefaulted, out.skippable_after_secs,
              read_optional_bounded<std::uint32_t>),
        field("interval_minutes", kDefaulted, out.interval_minutes,
              read_optional_bounded<std::uint32_t>),
        field("on_startup", kDefaulted, out.on_startup, read_bool),
    };
    return read_record(in, "AdRules", fields, out);
}

JsonResult<AdCreative> read_creative(JsonCursor& in) {
    AdCreative out;
    const JsonField fields[] = {
        field("id", kRequired, out.id, read_string),
        field("kind", kRequired, out.kind, read_string),
        field("headline", kRequired, out.headline, read_string),
        field("body", kDefaulted, out.body, read_string),
        field("cta", kDefaulted, out.cta, read_string),
        field("asset_id", kDefaulted, out.asset_id, read_optional_string),
        field("target_url", kDefaulted, out.target_url, read_optional_string),
        field("weight", kDefaulted, out.weight, read_bounded<std::uint32_t>),
    };
    return read_record(in, "AdCreative", fields, out);
}

JsonResult<std::vector<AdCreative>> read_creatives(JsonCursor& in) {
    return read_list(in, read_creative);
}

JsonResult<AdSlot> read_slot(JsonCursor& in) {
    AdSlot out;
    // The rules must be present, yet their own fields are all Defaulted: an empty object is
    // enough.
    const JsonField fields[] = {
        field("slot", kRequired, out.slot, read_string),
        field("rules", kRequired, out.rules, read_rules),
        field("creatives", kRequired, out.creatives, read_creatives),
    };
    return read_record(in, "AdSlot", fields, out);
}

JsonResult<std::vector<AdSlot>> read_slots(JsonCursor& in) {
    return read_list(in, read_slot);
}

JsonResult<AdManifest> read_manifest(JsonCursor& in) {
    AdManifest out;
    const JsonField fields[] = {
        field("schema", kRequired, out.schema, read_bounded<std::uint16_t>),
        field("enabled", kRequired, out.enabled, read_bool),
        field("ttl_secs", kRequired, out.ttl_secs, read_u64),
        field("slots", kRequired, out.slots, read_slots),
    };
    return read_record(in, "AdManifest", fields, out);
}

}  // namespace

JsonResult<AdManifest> read_ad_manifest(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, read_manifest);
}

JsonResult<AdRules> read_ad_rules(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, read_rules);
}

}  // namespace velmora::cp_client
