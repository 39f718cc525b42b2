#pragma once
// Call: one command call from a page, `{id, cmd, args}` on the bridge, as the command dispatcher
// receives it on the main thread: the name as sent, the argument object and the Reply that
// answers it. The dispatcher may move the whole call into a task of the shared runtime; the
// answer can be given from any thread, once. The answer's text leaves no copy of the value in
// memory the bridge frees: a value that holds a secret is the caller's to wipe. Replying to a page whose socket is gone does
// nothing: a dropped socket cancels no call.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora::desktop {

class PageLink;

class Reply {
  public:
    Reply(std::weak_ptr<PageLink> page, nlohmann::json id);
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // `{id, ok: true, value}`.
    void succeed(const nlohmann::json& value);
    // The same, the value's object keys in the order they were inserted.
    void succeed_ordered(const nlohmann::ordered_json& value);
    // `{id, ok: false, error}`, the text as it stands.
    void fail(const std::string& error);
    [[nodiscard]] bool answered() const { return answered_; }
    // The page that made the call; empty for a call made in the process.
    [[nodiscard]] const std::weak_ptr<PageLink>& page() const { return page_; }

  private:
    void send(std::string frame);

    std::weak_ptr<PageLink> page_;
    nlohmann::json id_;
    bool answered_ = false;
};

// The frame's text and the arguments' texts are wiped when the call goes.
struct Call {
    Call(std::string name, nlohmann::json args, Reply reply, std::string frame = {})
        : name(std::move(name)), args(std::move(args)), reply(std::move(reply)),
          frame(std::move(frame)) {}
    ~Call();
    Call(Call&&) noexcept = default;
    Call& operator=(Call&&) noexcept = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    std::string name;
    nlohmann::json args;  // always an object; of a repeated key, the last
    Reply reply;
    // The frame's text as received, which keeps every repeated key; empty for a call made in
    // the process. It may hold secrets (a password argument): never logged.
    std::string frame;
};

}  // namespace velmora::desktop
