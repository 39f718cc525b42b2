#include "graph_reply.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velmora::onedrive::graph_reply_test {
namespace {

using namespace std::chrono_literals;
using storage::HttpResponse;
using storage::StorageError;

HttpResponse reply(std::uint16_t status, std::string_view body,
                   std::vector<storage::HttpHeader> headers = {}) {
    HttpResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body.assign(body.begin(), body.end());
    return response;
}

TEST(RefusedReply, ThrottlingStatusesGiveTheServersPause) {
    EXPECT_EQ(refused_reply("download", "k", reply(429, "", {{"Retry-After", "7"}})),
              StorageError::rate_limited(7s));
    EXPECT_EQ(refused_reply("delete", "k", reply(503, "busy")), StorageError::rate_limited(1s));
}

TEST(RefusedReply, OtherStatusesNameTheRequestTheStatusAndAnExcerpt) {
    const std::string long_body(300, 'x');
    EXPECT_EQ(refused_reply("download", "disks/d1/state", reply(500, long_body)),
              StorageError::backend("download disks/d1/state: 500 Internal Server Error " +
                                    std::string(200, 'x')));
    EXPECT_EQ(refused_reply("children", "disks", reply(401, "")),
              StorageError::backend("children disks: 401 Unauthorized "));
    EXPECT_EQ(refused_reply("upload", "k", reply(599, "no")),
              StorageError::backend("upload k: 599 <unknown status code> no"));
}

}  // namespace
}  // namespace velmora::onedrive::graph_reply_test
