#pragma once
// Reading a record of an account-service answer from a JsonCursor, by the record's field table.
//
// A record comes as an object or as an array. From an object, keys are matched byte for byte;
// a key the record does not have is skipped with its value; a field that comes a second time
// refuses the record; at the end every Required field must have been seen. From an array, the
// elements are the fields in table order; only Defaulted fields may be left off the end, and an
// element beyond the last field refuses the record. A refusal names the record and the field.
//
// A JsonField writes into the record under construction, which read_record hands out only when
// the whole record was read: no part of a refused record is ever used.

#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>
#include <velmora/cp-client/json_reader.hpp>

namespace velmora::cp_client {

enum class FieldPresence : std::uint8_t {
    Required,   // absent: the record is refused
    Optional,   // absent from an object: no value; an array must still hold it (null or a value)
    Defaulted,  // absent: keeps its default; may be left off the end of an array
};

struct JsonField {
    std::string_view name;
    FieldPresence presence = FieldPresence::Required;
    std::function<JsonResult<void>(JsonCursor&)> read;  // reads the value into its record
};

// A field of `name` whose value `read` gives and `target` keeps.
template <class T, class Reader>
[[nodiscard]] JsonField field(std::string_view name, FieldPresence presence, T& target,
                              Reader read) {
    return {name, presence, [&target, read](JsonCursor& in) -> JsonResult<void> {
                auto value = read(in);
                if (!value) return std::unexpected(std::move(value.error()));
                target = std::move(*value);
                return {};
            }};
}

// Reads the record `name` through its fields, which write into `record`, and hands `record`
// out only when the whole of it was read.
template <class Record>
[[nodiscard]] JsonResult<Record> read_record(JsonCursor& in, std::string_view name,
                                             std::span<const JsonField> fields, Record& record);

// A JSON array of records; the first bad element refuses the whole list.
template <class T>
[[nodiscard]] JsonResult<std::vector<T>> read_list(JsonCursor& in,
                                                   JsonResult<T> (*read_element)(JsonCursor&));

// A whole answer body holding one record: read_json_body, then `read`.
template <class T>
[[nodiscard]] JsonResult<T> read_json_body_as(std::span<const std::uint8_t> body,
                                              JsonResult<T> (*read)(JsonCursor&)) {
    JsonResult<JsonDocument> document = read_json_body(body);
    if (!document) return std::unexpected(std::move(document.error()));
    JsonCursor in(*document);
    return read(in);
}

// Implementation of read_record and read_list.
[[nodiscard]] JsonResult<void> read_record_fields(JsonCursor& in, std::string_view name,
                                                  std::span<const JsonField> fields);
[[nodiscard]] JsonResult<void> read_list_elements(
    JsonCursor& in, const std::function<JsonResult<void>(JsonCursor&)>& read_element);

template <class Record>
JsonResult<Record> read_record(JsonCursor& in, std::string_view name,
                               std::span<const JsonField> fields, Record& record) {
    JsonResult<void> read = read_record_fields(in, name, fields);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(record);
}

template <class T>
JsonResult<std::vector<T>> read_list(JsonCursor& in, JsonResult<T> (*read_element)(JsonCursor&)) {
    std::vector<T> list;
    JsonResult<void> read = read_list_elements(in, [&](JsonCursor& element) -> JsonResult<void> {
        JsonResult<T> value = read_element(element);
        if (!value) return std::unexpected(std::move(value.error()));
        list.push_back(std::move(*value));
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return list;
}

}  // namespace velmora::cp_client
