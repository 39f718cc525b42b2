#pragma once
// The record store of an account's local cache (cloud_cache_dir.hpp): the cloud space's mirror
// of its records while signed in and its only source offline. Fails with the local store's text
// when the folder cannot be opened.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/storage/blob_store.hpp>

namespace velmora::app {

[[nodiscard]] std::expected<std::shared_ptr<storage::BlobStore>, std::string> open_cloud_cache(
    std::string_view account);

}  // namespace velmora::app
