#include "curl_engine.hpp"

#include <unistd.h>

#include <boost/asio/query.hpp>
#include <chrono>

namespace velmora::storage::detail {

CurlEngine::CurlEngine(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {
    if (!ensure_curl_started()) return;
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
}

CurlEngine::~CurlEngine() {
    shutdown();
}

CurlEngine& CurlEngine::of(const boost::asio::any_io_executor& executor) {
    return boost::asio::use_service<CurlEngine>(
        boost::asio::query(executor, boost::asio::execution::context));
}

void CurlEngine::shutdown() {
    for (auto& [id, pending] : pending_) {
        curl_multi_remove_handle(multi_, pending.transfer->easy());
    }
    pending_.clear();
    if (multi_ != nullptr) {
        // Closes the pooled connections through on_close_socket.
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
    sockets_.clear();
    timer_.reset();
    strand_.reset();
}

void CurlEngine::start(std::unique_ptr<CurlTransfer> transfer,
                       std::unique_ptr<Completion> completion,
                       const boost::asio::any_io_executor& requester) {
    std::call_once(strand_made_, [&] {
        strand_.emplace(boost::asio::make_strand(requester));
        timer_.emplace(*strand_);
    });
    const std::uint64_t id = next_id_++;
    boost::asio::cancellation_slot slot = completion->cancellation_slot();
    if (slot.is_connected()) {
        slot.assign([this, id](boost::asio::cancellation_type type) {
            if (type == boost::asio::cancellation_type::none) return;
            boost::asio::post(*strand_, [this, id] { cancel(id); });
        });
    }
    Pending pending{std::move(transfer), std::move(completion)};
    boost::asio::post(*strand_, [this, id, pending = std::move(pending)]() mutable {
        add(id, std::move(pending));
    });
}

void CurlEngine::add(std::uint64_t id, Pending pending) {
    CURL* easy = pending.transfer->easy();
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlEngine::on_close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
    curl_easy_setopt(easy, CURLOPT_PRIVATE,
                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    if (multi_ == nullptr || curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        complete(std::move(pending),
                 std::unexpected(HttpError{HttpErrorKind::Build, "libcurl non disponibile"}));
        return;
    }
    pending_.emplace(id, std::move(pending));
}

void CurlEngine::cancel(std::uint64_t id) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;  // already completed
    Pending pending = std::move(found->second);
    pending_.erase(found);
    curl_multi_remove_handle(multi_, pending.transfer->easy());
    complete(std::move(pending),
             std::unexpected(HttpError{HttpErrorKind::Cancelled, "richiesta annullata"}));
}

void CurlEngine::complete(Pending pending, HttpResult result) {
    pending.transfer.reset();
    pending.completion->post(std::move(result));
}

void CurlEngine::drive(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collect_done();
}

void CurlEngine::collect_done() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        char* tag = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &tag);
        const auto found =
            pending_.find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tag)));
        curl_multi_remove_handle(multi_, easy);
        if (found == pending_.end()) continue;
        Pending pending = std::move(found->second);
        pending_.erase(found);
        HttpResult result = pending.transfer->finish(code);
        complete(std::move(pending), std::move(result));
    }
}

bool CurlEngine::watch(curl_socket_t socket, int wanted) {
    std::shared_ptr<SocketWatch>& slot = sockets_[socket];
    if (!slot) {
        auto created = std::make_shared<SocketWatch>(*strand_, socket);
        boost::system::error_code error;
        created->descriptor.assign(socket, error);
        if (error) {
            sockets_.erase(socket);
            return false;
        }
        slot = std::move(created);
    }
    slot->wanted = wanted;
    arm(slot);
    return true;
}

void CurlEngine::forget(curl_socket_t socket, bool close) {
    const auto found = sockets_.find(socket);
    if (found == sockets_.end()) {
        if (close) ::close(socket);
        return;
    }
    const std::shared_ptr<SocketWatch> watch = found->second;
    sockets_.erase(found);
    watch->gone = true;
    boost::system::error_code ignored;
    if (close) {
        watch->descriptor.close(ignored);
    } else {
        // Curl keeps the socket; only our watch on it ends.
        static_cast<void>(watch->descriptor.release());
    }
}

void CurlEngine::arm(const std::shared_ptr<SocketWatch>& watch) {
    using boost::asio::posix::stream_descriptor;
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
        watch->reading = true;
        watch->descriptor.async_wait(stream_descriptor::wait_read,
                                     [this, watch](boost::system::error_code error) {
                                         watch->reading = false;
                                         on_ready(watch, CURL_CSELECT_IN, error);
                                     });
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
        watch->writing = true;
        watch->descriptor.async_wait(stream_descriptor::wait_write,
                                     [this, watch](boost::system::error_code error) {
                                         watch->writing = false;
                                         on_ready(watch, CURL_CSELECT_OUT, error);
                                     });
    }
}

void CurlEngine::on_ready(const std::shared_ptr<SocketWatch>& watch, int event,
                          boost::system::error_code error) {
    const int wanted_bit = event == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (error || watch->gone || (watch->wanted & wanted_bit) == 0) return;
    drive(watch->fd, event);
    if (!watch->gone) arm(watch);
}

void CurlEngine::set_timer(long timeout_ms) {
    if (!timer_) return;  // shutting down
    if (timeout_ms < 0) {
        timer_->cancel();
        return;
    }
    timer_->expires_after(std::chrono::milliseconds(timeout_ms));
    timer_->async_wait([this](boost::system::error_code error) {
        if (!error) drive(CURL_SOCKET_TIMEOUT, 0);
    });
}

int CurlEngine::on_socket(CURL* /*easy*/, curl_socket_t socket, int what, void* engine, void*) {
    auto& self = *static_cast<CurlEngine*>(engine);
    if (what == CURL_POLL_REMOVE) {
        self.forget(socket, false);
        return 0;
    }
    return self.watch(socket, what) ? 0 : -1;
}

int CurlEngine::on_timer(CURLM* /*multi*/, long timeout_ms, void* engine) {
    static_cast<CurlEngine*>(engine)->set_timer(timeout_ms);
    return 0;
}

int CurlEngine::on_close_socket(void* engine, curl_socket_t socket) {
    static_cast<CurlEngine*>(engine)->forget(socket, true);
    return 0;
}

}  // namespace velmora::storage::detail
