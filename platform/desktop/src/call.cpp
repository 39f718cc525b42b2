#include <cassert>
#include <velmora/desktop/bridge_server.hpp>
#include <velmora/desktop/call.hpp>

#include "frames.hpp"

namespace velmora::desktop {

Reply::Reply(std::weak_ptr<PageLink> page, nlohmann::json id)
    : page_(std::move(page)), id_(std::move(id)) {}

void Reply::succeed(const nlohmann::json& value) {
    send({{"id", id_}, {"ok", true}, {"value", value}});
}

void Reply::succeed_ordered(const nlohmann::ordered_json& value) {
    send({{"id", id_}, {"ok", true}, {"value", value}});
}

void Reply::fail(const std::string& error) {
    send({{"id", id_}, {"ok", false}, {"error", error}});
}

void Reply::send(const nlohmann::ordered_json& frame) {
    assert(!answered_);
    answered_ = true;
    if (auto page = page_.lock()) page->send(frame_text(frame));
}

}  // namespace velmora::desktop
