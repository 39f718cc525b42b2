#include "s3_error_body.hpp"

#include <pugixml.hpp>

namespace velmora::s3 {

S3ErrorBody read_s3_error_body(std::string_view body) {
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size())) return {};
    const pugi::xml_node error = document.child("Error");
    return {error.child("Code").text().get(), error.child("Message").text().get()};
}

}  // namespace velmora::s3
