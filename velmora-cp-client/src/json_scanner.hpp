#pragma once
// The scanner behind read_json_body (json_reader.hpp): it turns a whole body into a document's
// tokens and texts by the strict rules stated there. It is our own because a general JSON
// parser keeps scratch copies of the text it reads (a session token among them) and frees them
// unwiped; here each text is unescaped once, straight into its own place in the document, in
// room reserved up front, so no copy of it is freed but by the document, which wipes its texts.
// A refusal names the fault and its byte offset, never the text around it.

#include <cstdint>
#include <span>
#include <velmora/cp-client/json_reader.hpp>

namespace velmora::cp_client {

// Fills an empty document; on a refusal the document holds what was read so far.
[[nodiscard]] JsonResult<void> scan_json_body(std::span<const std::uint8_t> body,
                                              JsonDocument& document);

}  // namespace velmora::cp_client
