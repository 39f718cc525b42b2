#pragma once
// The pieces of a Graph upload: which path an object takes, the session request and reply,
// and the byte ranges of the pieces.
//
// An object of at most kSimpleUploadLimit bytes goes up in one request; a larger one through
// an upload session, in pieces of kPieceLength bytes (the last one shorter). The session
// request asks to replace an existing file. read_upload_url takes the session's upload
// address from the reply, or gives the Backend error that fails the attempt.

#include <cstddef>
#include <string>
#include <string_view>
#include <velmora/storage/result.hpp>

namespace velmora::onedrive {

inline constexpr std::size_t kSimpleUploadLimit = std::size_t{4} << 20;
inline constexpr std::size_t kPieceLength = std::size_t{10} << 20;

inline constexpr std::string_view kSessionRequestBody =
    R"({"item":{"@microsoft.graph.conflictBehavior":"replace"}})";

[[nodiscard]] storage::Result<std::string> read_upload_url(std::string_view reply_text);

// The value of "Content-Range" for the bytes [start, end) of an object of total bytes.
[[nodiscard]] std::string content_range(std::size_t start, std::size_t end, std::size_t total);

}  // namespace velmora::onedrive
