#pragma once
// Bounded streams of tasks: the engine's passes over many chunks or files run their units as
// concurrent tasks of the calling task's executor (TaskSet), never on threads of their own,
// with a limit on how many are started and not yet delivered; a new unit starts as soon as a
// place frees.
//
// The source hands out the next unit, or none once it has ended; it is asked lazily, only when
// a place is free, so a source that reads a stop flag stops at the next unit. The sink takes
// each result and answers whether to go on: false ends the stream at once, and units still
// running are cancelled and their results never seen. Source and sink run on the owner's task
// only, never concurrently.
//
// A unit that ends by an exception has it rethrown by the stream when its result would be
// delivered; the units still running are then cancelled as well.
//
// A source that holds a single unit (told when the limit leaves room to ask for a second) has it
// awaited by the owning task itself: with nothing to run beside it, a task of its own would only
// add the hops between threads.

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cassert>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <velmora/types/task.hpp>
#include <velmora/types/task_set.hpp>

namespace velmora {

template <class T>
using TaskSource = std::function<std::optional<Task<T>>()>;

template <class T>
using ResultSink = std::function<bool(T)>;

// A sink that may wait before answering; while it waits no further unit is started, though
// those already started keep running.
template <class T>
using AwaitingSink = std::function<Task<bool>(T)>;

// The units a stream starts with: as many as the limit lets start at once, up to two, enough to
// tell a source of a single unit; `ended` is set when the source had no more.
template <class T>
std::vector<Task<T>> first_units(TaskSource<T>& source, std::size_t limit, bool& ended) {
    std::vector<Task<T>> units;
    while (units.size() < std::min<std::size_t>(limit, 2)) {
        std::optional<Task<T>> unit = source();
        if (!unit) {
            ended = true;
            break;
        }
        units.push_back(std::move(*unit));
    }
    return units;
}

// Results in the order the source gave the units; at most `limit` (> 0) units are started and
// not yet delivered, early results waiting for every earlier one.
template <class T>
Task<void> stream_in_order_awaiting(TaskSource<T> source, std::size_t limit, AwaitingSink<T> sink) {
    assert(limit > 0);
    bool source_ended = false;
    std::vector<Task<T>> first = first_units(source, limit, source_ended);
    if (source_ended && first.size() == 1) {
        co_await sink(co_await std::move(first.front()));
        co_return;
    }
    TaskSet<T> running(co_await boost::asio::this_coro::executor, limit);
    std::map<std::size_t, typename TaskSet<T>::Finished> arrived;  // ahead of their turn
    std::size_t started = 0;
    std::size_t delivered = 0;
    for (Task<T>& unit : first) running.start(started++, std::move(unit));
    for (;;) {
        while (!source_ended && started - delivered < limit) {
            std::optional<Task<T>> unit = source();
            if (!unit) {
                source_ended = true;
                break;
            }
            running.start(started++, std::move(*unit));
        }
        if (delivered == started) co_return;
        const auto next = arrived.find(delivered);
        if (next == arrived.end()) {
            typename TaskSet<T>::Finished finished = co_await running.next_finished();
            const std::size_t tag = finished.tag;
            arrived.emplace(tag, std::move(finished));
            continue;
        }
        typename TaskSet<T>::Finished finished = std::move(next->second);
        arrived.erase(next);
        ++delivered;
        if (finished.failure) std::rethrow_exception(finished.failure);
        if (!co_await sink(std::move(finished.value))) co_return;
    }
}

template <class T>
Task<bool> deliver_to(const ResultSink<T>& sink, T value) {
    co_return sink(std::move(value));
}

template <class T>
Task<void> stream_in_order(TaskSource<T> source, std::size_t limit, ResultSink<T> sink) {
    co_await stream_in_order_awaiting<T>(
        std::move(source), limit, [&sink](T value) { return deliver_to(sink, std::move(value)); });
}

// Results in the order the units finish; at most `limit` (> 0) units run at once.
template <class T>
Task<void> stream_as_completed(TaskSource<T> source, std::size_t limit, ResultSink<T> sink) {
    assert(limit > 0);
    bool source_ended = false;
    std::vector<Task<T>> first = first_units(source, limit, source_ended);
    if (source_ended && first.size() == 1) {
        sink(co_await std::move(first.front()));
        co_return;
    }
    TaskSet<T> running(co_await boost::asio::this_coro::executor, limit);
    for (Task<T>& unit : first) running.start(0, std::move(unit));
    for (;;) {
        while (!source_ended && running.pending() < limit) {
            std::optional<Task<T>> unit = source();
            if (!unit) {
                source_ended = true;
                break;
            }
            running.start(0, std::move(*unit));
        }
        if (running.pending() == 0) co_return;
        typename TaskSet<T>::Finished finished = co_await running.next_finished();
        if (finished.failure) std::rethrow_exception(finished.failure);
        if (!sink(std::move(finished.value))) co_return;
    }
}

}  // namespace velmora
