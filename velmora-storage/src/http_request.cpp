#include <velmora/storage/http_request.hpp>

namespace velmora::storage {

std::string_view method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Head:
            return "HEAD";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Delete:
            return "DELETE";
        case HttpMethod::Mkcol:
            return "MKCOL";
        case HttpMethod::Propfind:
            return "PROPFIND";
    }
    return "GET";
}

}  // namespace velmora::storage
