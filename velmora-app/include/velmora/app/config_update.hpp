#pragma once
// update_config: the one way settings change. It loads the file, lets `change` alter the record
// and saves the whole record back, all under one process-wide mutex, so two changes made at the
// same moment both survive. Any thread may call it; `change` must not call it again. On a failed
// save the file keeps its old content and the error is returned.

#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>
#include <velmora/app/config.hpp>

namespace velmora::app {

[[nodiscard]] std::expected<void, std::error_code> update_config(
    const std::filesystem::path& path, const std::function<void(Config&)>& change);

}  // namespace velmora::app
