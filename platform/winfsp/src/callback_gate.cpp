/*
 * Keeps the closed bit and the count of threads inside in one atomic word, so entering and closing
 * can't miss each other.
 */
#include "callback_gate.hpp"

namespace velmora::winfsp::detail {
namespace {

thread_local int callbacks_on_this_thread = 0;

}  // namespace

bool CallbackGate::enter() {
    if (state_.fetch_add(1) & kClosed) {
        // The refused caller was already counted and close() may be waiting on that count, so it
        // leaves through the notifying path.
        step_out();
        return false;
    }
    ++callbacks_on_this_thread;
    return true;
}

void CallbackGate::leave() {
    --callbacks_on_this_thread;
    step_out();
}

void CallbackGate::step_out() {
    if (state_.fetch_sub(1) - 1 == kClosed) {
        state_.notify_all();
    }
}

void CallbackGate::close() {
    state_.fetch_or(kClosed);
    for (auto state = state_.load(); state != kClosed; state = state_.load()) {
        state_.wait(state);
    }
}

bool CallbackGate::inside() {
    return callbacks_on_this_thread > 0;
}

}  // namespace velmora::winfsp::detail
