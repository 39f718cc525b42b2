#pragma once
// Credentials: the static key pair of an S3 account (no session token). The secret key is used
// only to derive request signatures: it never goes into a header, a URL, an id, an error text
// or a log line, and this type has no text form.

#include <string>

namespace velmora::s3 {

struct Credentials {
    std::string access_key;  // access key id, sent in the clear in every signature
    std::string secret_key;  // secret access key
};

}  // namespace velmora::s3
