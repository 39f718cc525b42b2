#pragma once
// ScriptedS3Server: an HTTP server on 127.0.0.1 at a free port that answers every request with
// what a script says and records what it was sent, to check how the back end reacts to given
// statuses and bodies and how many requests it makes. Stopped when destroyed.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::s3::testing {

struct SeenRequest {
    std::string method;
    std::string path;  // decoded
    std::map<std::string, std::string> params;
    httplib::Headers headers;
    std::string body;

    [[nodiscard]] std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
};

class ScriptedS3Server {
  public:
    using Script = std::function<ScriptedAnswer(const SeenRequest&)>;

    explicit ScriptedS3Server(Script script) : script_(std::move(script)) {
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        };
        server_.Get(".*", handler);
        server_.Put(".*", handler);
        server_.Delete(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is lost on a server that is not listening yet.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedS3Server() {
        server_.stop();
        thread_.join();
    }
    ScriptedS3Server(const ScriptedS3Server&) = delete;
    ScriptedS3Server& operator=(const ScriptedS3Server&) = delete;

    [[nodiscard]] std::string endpoint() const {
        return "http://127.0.0.1:" + std::to_string(port_);
    }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::vector<SeenRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        SeenRequest seen{request.method, request.path, {}, request.headers, request.body};
        for (const auto& [name, value] : request.params) seen.params.emplace(name, value);
        {
            const std::lock_guard lock(mutex_);
            seen_.push_back(seen);
        }
        const ScriptedAnswer scripted = script_(seen);
        if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
        response.status = scripted.status;
        response.set_content(scripted.body, "application/xml");
    }

    Script script_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

}  // namespace velmora::s3::testing
