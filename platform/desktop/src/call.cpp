/*
 * Sends the one answer of a page call and overwrites the texts the call carried once it is
 * destroyed, as they may hold passwords.
 */
#include <cassert>
#include <velmora/desktop/bridge_server.hpp>
#include <velmora/desktop/call.hpp>

#include "frames.hpp"
#include "wiping_allocator.hpp"

namespace velmora::desktop {

namespace {

// Walks arrays and objects to any depth; object keys and numbers are left as they are.
void wipe_json_texts(nlohmann::json& value) {
    if (value.is_string()) {
        wipe_text(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) wipe_json_texts(item);
    }
}

}  // namespace

Reply::Reply(std::weak_ptr<PageLink> page, nlohmann::json id)
    : page_(std::move(page)), id_(std::move(id)) {}

void Reply::succeed(const nlohmann::json& value) {
    send(answer_frame(id_, value));
}

void Reply::succeed_ordered(const nlohmann::ordered_json& value) {
    send(answer_frame(id_, value));
}

void Reply::fail(const std::string& error) {
    send(failure_frame(id_, error));
}

void Reply::send(std::string frame) {
    // A call is answered once; debug builds stop at a second answer.
    assert(!answered_);
    answered_ = true;
    if (auto page = page_.lock()) {
        page->send(std::move(frame));
    } else {
        // No page takes the frame over, so it is wiped here.
        wipe_text(frame);
    }
}

Call::~Call() {
    wipe_text(frame);
    wipe_json_texts(args);
}

}  // namespace velmora::desktop
