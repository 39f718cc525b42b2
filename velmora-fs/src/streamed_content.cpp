#include "streamed_content.hpp"

#include <algorithm>
#include <unordered_set>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/storage/chunker.hpp>

namespace velmora::fs {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Zeros are added to the tail this much at a time, so a gap costs no more memory than writes.
constexpr std::uint64_t kZerosAtOnce = std::uint64_t{1} << 20;

std::uint64_t tail_end(const Streamed& content) {
    return content.stream->end() + content.tail.size();
}

bool over_bounds(const FsState& fs, const Streamed& content) {
    return content.stream->in_flight() + content.tail.size() > fs.write_bounds.per_file ||
           fs.write_window->held() > fs.write_bounds.total;
}

// Takes in what every stream of the state finished: one writer waiting for the total may be
// waiting on the pieces of another file, which only a collect sends on to be kept.
Task<void> collect_all(FsState& fs) {
    std::unordered_set<const engine::ContentStream*> seen;
    auto collect = [&](FileContent& content) -> Task<void> {
        auto* streamed = std::get_if<Streamed>(&content.bytes);
        if (streamed == nullptr || !seen.insert(streamed->stream.get()).second) co_return;
        co_await streamed->stream->collect(fs.disk);
    };
    for (auto& [id, file] : fs.handles) co_await collect(*file.content);
    for (auto& [path, content] : fs.unstaged_files) co_await collect(*content);
}

// Waits while a bound is passed and staging still runs; a stream whose keeping failed first
// tries once more, and its failure is the writer's.
Task<FsResult<void>> make_room(FsState& fs, Streamed& content) {
    for (;;) {
        const std::uint64_t seen = fs.write_window->ended();
        co_await collect_all(fs);
        if (!over_bounds(fs, content)) co_return FsResult<void>{};
        if (content.stream->has_failed()) {
            auto settled = co_await content.stream->settle(fs.disk);
            if (!settled) co_return core_failure(std::move(settled.error()));
            continue;
        }
        if (fs.write_window->running() == 0) co_return FsResult<void>{};
        co_await fs.write_window->wait_past(seen);
    }
}

// A tail that holds more than two of the largest pieces was left unsettled for longer than a
// piece takes to come: the writer settles it itself, so that it grows no further.
bool settler_behind(const Streamed& content) {
    return content.tail.size() > 2 * std::uint64_t{content.stream->params().max_size};
}

// Hands every settled piece of the tail to the stream, making room before each. A writer
// that cannot make room keeps the rest in the tail; its next change meets the failure.
Task<void> pump(FsState& fs, Streamed& content) {
    content.settle_due = false;
    std::size_t taken = 0;
    const auto params = content.stream->params();
    while (const auto length = storage::settled_cut(std::span(content.tail).subspan(taken), params,
                                                    content.cut_scan)) {
        if (!co_await make_room(fs, content)) break;
        const auto piece = content.tail.begin() + static_cast<std::ptrdiff_t>(taken);
        co_await content.stream->push(Bytes(piece, piece + static_cast<std::ptrdiff_t>(*length)));
        taken += *length;
    }
    content.tail.erase(content.tail.begin(),
                       content.tail.begin() + static_cast<std::ptrdiff_t>(taken));
}

// Once the tail holds zeros only, the zeros up to `end` start with whole pieces that nothing
// after them moves: they go to the stream as one piece sealed once, and only what is left of
// the run (less than max_size) comes into the tail. False when there are no such pieces.
Task<bool> push_zero_pieces(FsState& fs, Streamed& content, std::uint64_t end) {
    engine::ContentStream& stream = *content.stream;
    const storage::ZeroRunPieces pieces =
        storage::settled_zero_pieces(end - stream.end(), stream.params());
    if (pieces.count == 0 || std::ranges::any_of(content.tail, [](auto byte) { return byte != 0; }))
        co_return false;
    const std::uint64_t held_end = tail_end(content);
    co_await stream.push_repeated(Bytes(pieces.length), pieces.count);
    content.tail.assign(held_end > stream.end() ? held_end - stream.end() : 0, 0);
    content.cut_scan = {};
    // As in pump, a writer that cannot make room goes on; its next change meets the failure.
    (void)co_await make_room(fs, content);
    co_return true;
}

// Writes the zeros of the content's gap into the tail up to `end`, handing pieces on as they
// settle; a long run of zeros costs the same whatever its length.
Task<void> fill_zeros_to(FsState& fs, Streamed& content, std::uint64_t end) {
    while (tail_end(content) < end) {
        if (co_await push_zero_pieces(fs, content, end)) continue;
        // No more than a piece at a time, so the run is met as soon as the tail is all zeros.
        const std::uint64_t count = std::min({end - tail_end(content), kZerosAtOnce,
                                              std::uint64_t{content.stream->params().max_size}});
        content.tail.resize(content.tail.size() + count);
        co_await pump(fs, content);
    }
}

// Takes back the pieces whose cuts a change from `offset` up to `change_end` may move, the
// content then ending at `content_end`; the pieces after the change are set aside, and the tail
// waits behind them.
Task<FsResult<void>> take_back_moved(FsState& fs, Streamed& content, std::uint64_t offset,
                                     std::uint64_t change_end, std::uint64_t content_end) {
    engine::ContentStream& stream = *content.stream;
    const std::size_t index = stream.first_moved_piece(offset, content_end);
    if (stream.piece_start(index) == stream.end()) co_return FsResult<void>{};
    auto bytes = co_await stream.take_back(fs.disk, index, change_end);
    if (!bytes) co_return core_failure(std::move(bytes.error()));
    if (stream.holds_set_aside()) {
        content.after_set_aside = std::move(content.tail);
    } else {
        bytes->insert(bytes->end(), content.tail.begin(), content.tail.end());
    }
    content.tail = std::move(*bytes);
    content.cut_scan = {};
    co_return FsResult<void>{};
}

// Puts the pieces a change set aside back behind the tail: each is read into it in turn, and
// pushed as its bytes settle, until the cuts pushed meet the start of one of them, which then
// rejoins the stream with the ones after it as they are. The bytes after them follow last.
// A failed read leaves the content as it was, to be put back by the next change, read or save.
Task<std::expected<void, state::CoreError>> put_back(FsState& fs, Streamed& content) {
    engine::ContentStream& stream = *content.stream;
    if (!stream.holds_set_aside()) co_return std::expected<void, state::CoreError>{};
    for (;;) {
        co_await pump(fs, content);
        if (stream.rejoin()) {
            content.tail.clear();
            content.cut_scan = {};
            break;
        }
        if (stream.set_aside_all_taken()) {
            stream.drop_set_aside();
            break;
        }
        auto piece = co_await stream.take_set_aside(fs.disk);
        if (!piece) co_return std::unexpected(std::move(piece.error()));
        content.tail.insert(content.tail.end(), piece->begin(), piece->end());
    }
    content.tail.insert(content.tail.end(), content.after_set_aside.begin(),
                        content.after_set_aside.end());
    content.after_set_aside = {};
    co_await pump(fs, content);
    co_return std::expected<void, state::CoreError>{};
}

// put_back for the operations of the layer.
Task<FsResult<void>> put_back_for_change(FsState& fs, Streamed& content) {
    auto put = co_await put_back(fs, content);
    if (!put) co_return core_failure(std::move(put.error()));
    co_return FsResult<void>{};
}

}  // namespace

std::uint64_t stream_threshold(const FsState& fs) {
    return std::min<std::uint64_t>(fs.write_bounds.per_file / 2,
                                   std::uint64_t{2} * fs.disk.chunk_max);
}

Streamed stream_of_loaded(FsState& fs, const std::string& path, Loaded loaded) {
    return Streamed{
        .stream = std::make_shared<engine::ContentStream>(fs.disk, path, fs.write_window),
        .tail = std::move(loaded.data),
        .cut_scan = {},
        .after_set_aside = {},
        .size = loaded.size,
        .changed = loaded.changed};
}

Task<FsResult<Streamed>> stream_of_stored(FsState& fs, const std::string& path,
                                          const state::FileNode& node) {
    Streamed content{.stream = std::make_shared<engine::ContentStream>(
                         fs.disk, path, fs.write_window, node.chunks),
                     .tail = {},
                     .cut_scan = {},
                     .after_set_aside = {},
                     .size = node.size,
                     .changed = false};
    if (auto taken = co_await take_back_moved(fs, content, node.size, node.size, node.size);
        !taken) {
        co_return std::unexpected(taken.error());
    }
    co_return content;
}

Task<FsResult<void>> streamed_write(FsState& fs, Streamed& content, std::uint64_t offset,
                                    std::span<const std::uint8_t> data, Settle settle) {
    if (auto put = co_await put_back_for_change(fs, content); !put) co_return put;
    if (auto room = co_await make_room(fs, content); !room) co_return room;
    const std::uint64_t change_end = offset + data.size();
    if (offset < content.stream->end()) {
        auto taken = co_await take_back_moved(fs, content, offset, change_end, content.size);
        if (!taken) co_return taken;
    }
    co_await fill_zeros_to(fs, content, offset);
    const std::uint64_t at = offset - content.stream->end();
    // Bytes past the tail's end are appended, never first zeroed and then overwritten.
    if (content.tail.size() < at) content.tail.resize(at);
    const std::size_t inside = std::min<std::size_t>(data.size(), content.tail.size() - at);
    if (inside > 0) content.cut_scan = {};
    std::ranges::copy(data.first(inside), content.tail.begin() + static_cast<std::ptrdiff_t>(at));
    content.tail.insert(content.tail.end(), data.begin() + static_cast<std::ptrdiff_t>(inside),
                        data.end());
    content.size = std::max(content.size, change_end);
    content.changed = true;
    if (content.stream->holds_set_aside()) co_return co_await put_back_for_change(fs, content);
    if (settle == Settle::Later && !settler_behind(content)) {
        content.settle_due = true;
    } else {
        co_await pump(fs, content);
    }
    co_return FsResult<void>{};
}

Task<void> settle_streamed(FsState& fs, Streamed& content) {
    co_await pump(fs, content);
}

Task<FsResult<void>> streamed_set_len(FsState& fs, Streamed& content, std::uint64_t length) {
    if (auto put = co_await put_back_for_change(fs, content); !put) co_return put;
    if (length < content.size) {
        auto taken = co_await take_back_moved(fs, content, length, length, length);
        if (!taken) co_return taken;
        content.stream->drop_set_aside();
        content.after_set_aside = {};
        if (tail_end(content) > length) {
            content.tail.resize(length - content.stream->end());
            content.cut_scan = {};
        }
    }
    content.size = length;
    content.changed = true;
    co_return FsResult<void>{};
}

std::vector<std::uint8_t> tail_range(const Streamed& content, std::uint64_t offset,
                                     std::uint64_t length) {
    const std::uint64_t count = readable_length(content.size, offset, length);
    Bytes bytes(count);
    const std::uint64_t from = offset - content.stream->end();
    if (from < content.tail.size()) {
        const std::uint64_t held = std::min<std::uint64_t>(content.tail.size() - from, count);
        std::copy_n(content.tail.begin() + static_cast<std::ptrdiff_t>(from), held, bytes.begin());
    }
    return bytes;
}

Task<FsResult<std::vector<std::uint8_t>>> streamed_read(FsState& fs, Streamed& content,
                                                        std::uint64_t offset,
                                                        std::uint64_t length) {
    engine::ContentStream& stream = *content.stream;
    if (auto put = co_await put_back_for_change(fs, content); !put) {
        co_return std::unexpected(put.error());
    }
    const std::uint64_t count = readable_length(content.size, offset, length);
    if (offset >= stream.end()) co_return tail_range(content, offset, count);
    if (auto settled = co_await stream.settle(fs.disk); !settled) {
        co_return core_failure(std::move(settled.error()));
    }
    const state::FileNode pieces{.chunks = stream.refs(), .size = stream.end()};
    auto bytes = co_await engine::read_file_range(fs.disk, pieces, offset, count);
    if (!bytes) co_return core_failure(std::move(bytes.error()));
    if (bytes->size() < count) {
        const Bytes rest = tail_range(content, stream.end(), count - bytes->size());
        bytes->insert(bytes->end(), rest.begin(), rest.end());
    }
    co_return std::move(*bytes);
}

Task<std::expected<void, state::CoreError>> stage_streamed(FsState& fs, const std::string& path,
                                                           Streamed& content, bool complete) {
    if (auto put = co_await put_back(fs, content); !put) co_return put;
    if (content.settle_due) co_await pump(fs, content);
    co_await fill_zeros_to(fs, content, content.size);
    auto staged = co_await engine::stage_streamed_content(fs.disk, path, *content.stream,
                                                          content.tail, complete);
    if (staged) content.changed = false;
    co_return staged;
}

}  // namespace velmora::fs
