#include "graph_request.hpp"

namespace velmora::onedrive {

storage::HttpRequest graph_request(storage::HttpMethod method, std::string url,
                                   std::size_t max_response_bytes) {
    storage::HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.max_response_bytes = max_response_bytes;
    return request;
}

}  // namespace velmora::onedrive
