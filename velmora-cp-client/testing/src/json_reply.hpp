#pragma once
// The fake service's answer with a JSON body, shared by its routes.

#include <nlohmann/json.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::cp_client::testing {

inline storage::testing::FakeReply json_reply(const nlohmann::json& value) {
    return storage::testing::FakeReply{200, {{"Content-Type", "application/json"}}, value.dump()};
}

}  // namespace velmora::cp_client::testing
