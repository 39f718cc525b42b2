#pragma once
// The body of a Drive create request (multipart/related): a JSON part with the file's metadata,
// then the object's bytes unchanged. The metadata names the file after the whole object key and
// puts it in the application-data folder: {"name":<key>,"parents":["appDataFolder"]}.
// A key that is not valid UTF-8 cannot be a Drive file name: metadata_json refuses it with
// InvalidInput.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/result.hpp>

namespace velmora::gdrive {

inline constexpr std::string_view kMultipartBoundary = "velmora_gdrive_boundary_5f2c9a1e7b04";

[[nodiscard]] storage::Result<std::string> metadata_json(std::string_view key);

[[nodiscard]] std::vector<std::uint8_t> multipart_body(std::string_view metadata,
                                                       std::span<const std::uint8_t> data);

// The Content-Type header value that goes with multipart_body.
[[nodiscard]] std::string multipart_content_type();

}  // namespace velmora::gdrive
