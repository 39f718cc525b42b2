// Throughput of the chunk path over 64 MiB of random and of compressible content: the cut,
// sealing and opening on one thread, 4+2 erasure coding and rebuild, and the whole write path
// (cut, seal, encode) on one thread and on every core, for one file and for a file per core.
// Each figure is the best of three runs. Prints figures; never fails.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/storage/erasure.hpp>

namespace {

namespace storage = velmora::storage;
namespace crypto = velmora::crypto;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kContentSize = 64u << 20;
constexpr std::uint8_t kData = 4;
constexpr std::uint8_t kParity = 2;

Bytes random_content() {
    Bytes content(kContentSize);
    crypto::random_bytes(content);
    return content;
}

// Words drawn at random from a small vocabulary: compresses about as well as plain text.
Bytes compressible_content() {
    constexpr std::string_view kWords[] = {
        "disco ",  "file ",   "cartella ", "versione ", "snapshot ", "cestino ", "chiave ",
        "blocco ", "dati ",   "archivio ", "utente ",   "accesso ",  "copia ",   "modifica ",
        "sync ",   "report ", "\n",        "2024 ",     "fattura ",  "progetto "};
    std::mt19937 generator(1);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    Bytes content;
    content.reserve(kContentSize + 16);
    while (content.size() < kContentSize) {
        const std::string_view word = kWords[pick(generator)];
        content.insert(content.end(), word.begin(), word.end());
    }
    content.resize(kContentSize);
    return content;
}

constexpr int kRounds = 3;

// The best of kRounds runs, in seconds: the figure least disturbed by the rest of the machine.
template <class Operation>
double best_seconds(Operation&& operation) {
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        operation();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = round == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

void print_rate(std::string_view name, double bytes, double seconds) {
    const double rate = bytes / seconds;
    if (rate >= 1e9) {
        std::printf("  %-44.*s %8.2f GB/s\n", static_cast<int>(name.size()), name.data(),
                    rate / 1e9);
    } else {
        std::printf("  %-44.*s %8.0f MB/s\n", static_cast<int>(name.size()), name.data(),
                    rate / 1e6);
    }
}

std::span<const std::uint8_t> piece_of(std::span<const std::uint8_t> content,
                                       const storage::CutPoint& cut) {
    return content.subspan(cut.offset, cut.length);
}

// Seals and encodes the pieces from `next` on, one at a time, until none is left.
void seal_and_encode(std::span<const std::uint8_t> content,
                     const std::vector<storage::CutPoint>& cuts, const crypto::SymKey& key,
                     std::atomic<std::size_t>& next, std::atomic<std::size_t>& sink) {
    for (std::size_t i = next++; i < cuts.size(); i = next++) {
        const storage::SealedChunk sealed = storage::seal_chunk(key, piece_of(content, cuts[i]));
        const auto fragments = storage::erasure_encode(sealed.ciphertext, kData, kParity);
        sink += fragments ? fragments->size() : 0;
    }
}

// The write path of one file: one cut, then `threads` threads take its pieces in turn.
double one_file_seconds(const Bytes& content, const crypto::SymKey& key, unsigned threads) {
    std::atomic<std::size_t> sink = 0;
    return best_seconds([&] {
        const auto cuts = storage::chunk_cut_points(content, storage::ChunkerParams{});
        std::atomic<std::size_t> next = 0;
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < threads; ++t) {
            workers.emplace_back([&] { seal_and_encode(content, cuts, key, next, sink); });
        }
        seal_and_encode(content, cuts, key, next, sink);
    });
}

// The write path of `threads` files at once, one equal part of the content each.
double file_per_thread_seconds(const Bytes& content, const crypto::SymKey& key, unsigned threads) {
    std::atomic<std::size_t> sink = 0;
    const std::size_t part = content.size() / threads;
    return best_seconds([&] {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const auto file = std::span(content).subspan(t * part, part);
                const auto cuts = storage::chunk_cut_points(file, storage::ChunkerParams{});
                std::atomic<std::size_t> next = 0;
                seal_and_encode(file, cuts, key, next, sink);
            });
        }
    });
}

void run(const char* label, const Bytes& content) {
    const crypto::SymKey key = crypto::random_key();
    const double total = static_cast<double>(content.size());
    std::printf("%s (%zu MiB)\n", label, content.size() >> 20);

    std::vector<storage::CutPoint> cuts;
    print_rate("cut", total, best_seconds([&] {
                   cuts = storage::chunk_cut_points(content, storage::ChunkerParams{});
               }));
    std::printf("  %-44s %8zu (mean %.0f KiB)\n", "pieces", cuts.size(),
                total / static_cast<double>(cuts.size()) / 1024);

    std::vector<storage::SealedChunk> sealed;
    print_rate("seal, 1 thread", total, best_seconds([&] {
                   sealed.clear();
                   for (const auto& cut : cuts) {
                       sealed.push_back(storage::seal_chunk(key, piece_of(content, cut)));
                   }
               }));
    double ciphertext_bytes = 0;
    for (const auto& chunk : sealed) {
        ciphertext_bytes += static_cast<double>(chunk.ciphertext.size());
    }
    std::printf("  %-44s %8.1f %%\n", "stored size", 100 * ciphertext_bytes / total);

    std::size_t opened = 0;
    print_rate("open, 1 thread", total, best_seconds([&] {
                   opened = 0;
                   for (const auto& chunk : sealed) {
                       const auto plain = storage::open_chunk(chunk.key, chunk.ciphertext,
                                                              chunk.commitment, chunk.nonce);
                       opened += plain ? plain->size() : 0;
                   }
               }));

    std::size_t fragment_count = 0;
    print_rate("erasure encode 4+2, of the ciphertext", ciphertext_bytes, best_seconds([&] {
                   for (const auto& chunk : sealed) {
                       const auto fragments =
                           storage::erasure_encode(chunk.ciphertext, kData, kParity);
                       fragment_count += fragments ? fragments->size() : 0;
                   }
               }));

    std::vector<std::vector<std::optional<storage::Fragment>>> received;
    for (const auto& chunk : sealed) {
        const auto fragments = storage::erasure_encode(chunk.ciphertext, kData, kParity).value();
        received.emplace_back(fragments.begin() + 2, fragments.end());  // data 0 and 1 lost
    }
    std::size_t rebuilt = 0;
    print_rate("erasure rebuild 4+2, 2 data fragments lost", ciphertext_bytes, best_seconds([&] {
                   rebuilt = 0;
                   for (std::size_t i = 0; i < sealed.size(); ++i) {
                       const auto ciphertext = storage::erasure_reconstruct(
                           received[i], kData, kParity, sealed[i].ciphertext.size());
                       rebuilt += ciphertext ? ciphertext->size() : 0;
                   }
               }));

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    print_rate("cut+seal+encode, 1 thread", total, one_file_seconds(content, key, 1));
    const std::string threads = std::to_string(cores);
    print_rate("cut+seal+encode, one file, " + threads + " threads", total,
               one_file_seconds(content, key, cores));
    print_rate("cut+seal+encode, " + threads + " files, a thread each", total,
               file_per_thread_seconds(content, key, cores));
    if (opened != content.size() || rebuilt != static_cast<std::size_t>(ciphertext_bytes)) {
        std::printf("  (round trip incomplete: %zu opened, %zu rebuilt)\n", opened, rebuilt);
    }
}

}  // namespace

int main() {
    run("random content", random_content());
    run("compressible content", compressible_content());
    return 0;
}
