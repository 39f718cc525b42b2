/*
 * Fills records from a JsonCursor by a table of JsonField entries, which pair a name with the
 * function that reads its member. A record may be an object, matched by name, or an array, matched
 * by position; its first token decides. After success the cursor stands behind the closing
 * bracket, after an error somewhere inside, so a failed read cannot be resumed.
 */
#include <fmt/format.h>

#include <algorithm>
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>

namespace velmora::cp_client {
namespace {

// Errors gain their place on the way up: a fault in the second element of a list field reads
// `Record.field: element 1: ...`.
JsonResult<void> read_field(JsonCursor& in, std::string_view record, const JsonField& field) {
    JsonResult<void> read = field.read(in);
    if (!read) {
        return std::unexpected(
            JsonError{fmt::format("{}.{}: {}", record, field.name, read.error().message)});
    }
    return {};
}

JsonResult<void> read_object_form(JsonCursor& in, std::string_view record,
                                  std::span<const JsonField> fields) {
    // One flag per table entry serves both the check for repeats and the search for missing
    // fields.
    std::vector<bool> seen(fields.size(), false);
    while (in.peek().kind != JsonTokenKind::EndObject) {
        const std::string& key = in.text(in.next());
        const auto found = std::ranges::find(fields, key, &JsonField::name);
        if (found == fields.end()) {
            // An unknown key is no error: its value is skipped whole, however deeply nested, so a
            // sender may add members.
            in.skip_value();
            continue;
        }
        const auto index = static_cast<std::size_t>(found - fields.begin());
        if (seen[index]) {
            return std::unexpected(JsonError{fmt::format("{}: repeated field `{}`", record, key)});
        }
        seen[index] = true;
        if (JsonResult<void> read = read_field(in, record, *found); !read) return read;
    }
    in.next();
    for (std::size_t index = 0; index < fields.size(); ++index) {
        // Optional and Defaulted are alike in this form: either may be missing, and its member is
        // left alone.
        if (!seen[index] && fields[index].presence == FieldPresence::Required) {
            return std::unexpected(
                JsonError{fmt::format("{}: missing field `{}`", record, fields[index].name)});
        }
    }
    return {};
}

JsonResult<void> read_array_form(JsonCursor& in, std::string_view record,
                                 std::span<const JsonField> fields) {
    std::size_t count = 0;
    while (in.peek().kind != JsonTokenKind::EndArray) {
        // Tested before the read, which keeps fields[count] in range. An extra element has no name
        // to be ignored by, so it is refused.
        if (count == fields.size()) {
            return std::unexpected(
                JsonError{fmt::format("{}: more than {} elements", record, fields.size())});
        }
        if (JsonResult<void> read = read_field(in, record, fields[count]); !read) return read;
        ++count;
    }
    in.next();
    for (const JsonField& absent : fields.subspan(count)) {
        // Stricter than the object form: of the fields Required, Optional, Defaulted, two elements
        // are enough but one fails at the Optional.
        if (absent.presence != FieldPresence::Defaulted) {
            return std::unexpected(
                JsonError{fmt::format("{}: the array ends before `{}`", record, absent.name)});
        }
    }
    return {};
}

}  // namespace

JsonResult<void> read_record_fields(JsonCursor& in, std::string_view record,
                                    std::span<const JsonField> fields) {
    // The opening token is consumed here; both form readers begin with what follows it.
    const JsonToken& open = in.next();
    if (open.kind == JsonTokenKind::BeginObject) return read_object_form(in, record, fields);
    if (open.kind == JsonTokenKind::BeginArray) return read_array_form(in, record, fields);
    return std::unexpected(JsonError{
        fmt::format("{}: {}", record, unexpected_token(open, "an object or an array").message)});
}

JsonResult<void> read_list_elements(
    JsonCursor& in, const std::function<JsonResult<void>(JsonCursor&)>& read_element) {
    const JsonToken& open = in.next();
    if (open.kind != JsonTokenKind::BeginArray) {
        return std::unexpected(unexpected_token(open, "an array"));
    }
    // An empty array succeeds without a call to read_element.
    for (std::size_t index = 0; in.peek().kind != JsonTokenKind::EndArray; ++index) {
        if (JsonResult<void> read = read_element(in); !read) {
            return std::unexpected(
                JsonError{fmt::format("element {}: {}", index, read.error().message)});
        }
    }
    in.next();
    return {};
}

}  // namespace velmora::cp_client
