#pragma once
// CurlEngine: the curl multi handle of one Asio execution context, driven by that context's
// reactor (socket readiness through descriptors, curl's time-outs through one timer), so every
// transfer of the context runs without a thread of its own and all of them share one
// connection pool. All curl calls happen on one strand; requesters may call start() from any
// thread. Each transfer completes exactly once, on its handler's executor, unless the context
// shuts down first, in which case the handler is destroyed uncalled.

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "curl_transfer.hpp"

namespace velmora::storage::detail {

class CurlEngine final : public boost::asio::execution_context::service {
  public:
    // A waiting requester: its handler, to be run once on its own executor.
    class Completion {
      public:
        virtual ~Completion() = default;
        virtual boost::asio::cancellation_slot cancellation_slot() = 0;
        virtual void post(HttpResult result) = 0;
    };

    using key_type = CurlEngine;
    static inline boost::asio::execution_context::id id;

    explicit CurlEngine(boost::asio::execution_context& context);
    ~CurlEngine() override;

    // The engine of the execution context that runs executor.
    [[nodiscard]] static CurlEngine& of(const boost::asio::any_io_executor& executor);

    template <class Token>
    auto async_run(std::unique_ptr<CurlTransfer> transfer,
                   const boost::asio::any_io_executor& requester, Token&& token) {
        return boost::asio::async_initiate<Token, void(HttpResult)>(
            [this](auto handler, std::unique_ptr<CurlTransfer> transfer,
                   const boost::asio::any_io_executor& requester) {
                using Handler = decltype(handler);
                start(std::move(transfer),
                      std::make_unique<HandlerCompletion<Handler>>(std::move(handler), requester),
                      requester);
            },
            token, std::move(transfer), requester);
    }

  private:
    template <class Handler>
    class HandlerCompletion final : public Completion {
      public:
        HandlerCompletion(Handler handler, const boost::asio::any_io_executor& requester)
            : handler_(std::move(handler)),
              work_(boost::asio::prefer(requester,
                                        boost::asio::execution::outstanding_work.tracked)) {}

        boost::asio::cancellation_slot cancellation_slot() override {
            return boost::asio::get_associated_cancellation_slot(handler_);
        }

        void post(HttpResult result) override {
            const auto executor = boost::asio::get_associated_executor(handler_, work_);
            boost::asio::post(
                executor, [handler = std::move(handler_), result = std::move(result)]() mutable {
                    boost::asio::get_associated_cancellation_slot(handler).clear();
                    std::move(handler)(std::move(result));
                });
        }

      private:
        Handler handler_;
        boost::asio::any_io_executor work_;  // keeps the requester's context running
    };

    struct Pending {
        std::unique_ptr<CurlTransfer> transfer;
        std::unique_ptr<Completion> completion;
    };
    struct SocketWatch {
        SocketWatch(const boost::asio::any_io_executor& executor, curl_socket_t socket)
            : descriptor(executor), fd(socket) {}
        boost::asio::posix::stream_descriptor descriptor;
        curl_socket_t fd;
        int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
        bool reading = false;
        bool writing = false;
        bool gone = false;
    };

    void shutdown() override;

    void start(std::unique_ptr<CurlTransfer> transfer, std::unique_ptr<Completion> completion,
               const boost::asio::any_io_executor& requester);
    void add(std::uint64_t id, Pending pending);
    void cancel(std::uint64_t id);
    void complete(Pending pending, HttpResult result);
    void drive(curl_socket_t socket, int events);
    void collect_done();

    [[nodiscard]] bool watch(curl_socket_t socket, int wanted);
    void forget(curl_socket_t socket, bool close);
    void arm(const std::shared_ptr<SocketWatch>& watch);
    void on_ready(const std::shared_ptr<SocketWatch>& watch, int event,
                  boost::system::error_code error);
    void set_timer(long timeout_ms);

    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* engine, void*);
    static int on_timer(CURLM* multi, long timeout_ms, void* engine);
    static int on_close_socket(void* engine, curl_socket_t socket);

    CURLM* multi_ = nullptr;
    std::once_flag strand_made_;
    std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
    std::optional<boost::asio::steady_timer> timer_;
    std::atomic<std::uint64_t> next_id_{1};
    // Touched on the strand only.
    std::unordered_map<std::uint64_t, Pending> pending_;
    std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
};

}  // namespace velmora::storage::detail
