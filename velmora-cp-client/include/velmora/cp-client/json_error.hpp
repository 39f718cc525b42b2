#pragma once
// JsonError: why a JSON body could not be read or a request record could not be written, in
// the JSON code's own words. Callers turn it into the frame's decoding or building failure; the
// text is for diagnosis and never carries a secret field's value.

#include <expected>
#include <string>

namespace velmora::cp_client {

struct JsonError {
    std::string message;

    bool operator==(const JsonError&) const = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace velmora::cp_client
