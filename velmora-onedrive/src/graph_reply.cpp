#include "graph_reply.hpp"

#include <fmt/format.h>

#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/retry_after.hpp>

namespace velmora::onedrive {

storage::StorageError refused_reply(std::string_view operation, std::string_view subject,
                                    const storage::HttpResponse& reply) {
    if (reply.status == 429 || reply.status == 503) {
        return storage::retry_after_delay(reply.headers);
    }
    return storage::StorageError::backend(fmt::format("{} {}: {} {}", operation, subject,
                                                      storage::status_text(reply.status),
                                                      storage::body_excerpt(reply.body_text())));
}

}  // namespace velmora::onedrive
