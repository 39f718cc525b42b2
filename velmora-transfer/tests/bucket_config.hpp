#pragma once
// The description of an S3 bucket by name alone: the transfer tests' spaces map each such name
// to a local folder.

#include <string>
#include <velmora/storage/backend_config.hpp>

namespace velmora::transfer::testing {

inline storage::BackendConfig bucket(std::string name) {
    return storage::config::S3{
        .endpoint = "", .region = "", .bucket = std::move(name), .access = "", .secret = ""};
}

}  // namespace velmora::transfer::testing
