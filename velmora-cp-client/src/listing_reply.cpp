/*
 * Reads a reply that carries one list into a plain vector. Both public functions only choose the
 * names and the element reader; read_one_list scans the body, runs the record reader over its
 * tokens and turns a refusal at either step into an empty optional, dropping the error's details.
 */
#include "listing_reply.hpp"

#include <string_view>
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>

namespace velmora::cp_client {
namespace {

// The record `name` whose one required field `field` is a list of `read_element`'s values.
template <class Element>
std::optional<std::vector<Element>> read_one_list(
    std::span<const std::uint8_t> body, std::string_view name, std::string_view field,
    JsonResult<Element> (*read_element)(JsonCursor&)) {
    JsonResult<JsonDocument> document = read_json_body(body);
    if (!document) return std::nullopt;
    JsonCursor in(*document);
    // Declared before the field table because its lambda writes here by reference while
    // read_record runs. The list is stored only once all its elements were read.
    std::vector<Element> values;
    const JsonField fields[] = {
        {field, FieldPresence::Required,
         [&](JsonCursor& element) -> JsonResult<void> {
             auto list = read_list(element, read_element);
             if (!list) return std::unexpected(std::move(list.error()));
             values = std::move(*list);
             return {};
         }},
    };
    JsonResult<std::vector<Element>> read = read_record(in, name, fields, values);
    if (!read) return std::nullopt;
    return std::move(*read);
}

}  // namespace

std::optional<std::vector<std::string>> read_list_reply(std::span<const std::uint8_t> body) {
    return read_one_list<std::string>(body, "ListResp", "keys", read_string);
}

std::optional<std::vector<std::uint64_t>> read_history_reply(std::span<const std::uint8_t> body) {
    return read_one_list<std::uint64_t>(body, "HistoryResp", "versions", read_u64);
}

}  // namespace velmora::cp_client
