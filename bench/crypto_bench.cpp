// Throughput of the chunk-path primitives over 4 MiB buffers (the largest chunk) and the cost
// of one password derivation with the default parameters. Prints figures; never fails.

#include <chrono>
#include <cstdio>
#include <vector>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/password_kdf.hpp>
#include <velmora/crypto/random.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using velmora::crypto::ByteView;

constexpr std::size_t kBufferSize = 4u << 20;
constexpr int kRounds = 64;

// Runs the operation kRounds times over kBufferSize bytes and prints GB/s.
template <class Operation>
void report_throughput(const char* name, Operation&& operation) {
    operation();  // warm-up
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        operation();
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const double bytes = static_cast<double>(kBufferSize) * kRounds;
    std::printf("%-28s %8.2f GB/s\n", name, bytes / elapsed.count() / 1e9);
}

}  // namespace

int main() {
    namespace crypto = velmora::crypto;
    std::vector<std::uint8_t> buffer(kBufferSize);
    crypto::random_bytes(buffer);
    const crypto::SymKey key = crypto::random_key();
    const crypto::Nonce nonce = crypto::content_nonce(buffer);

    volatile std::uint8_t sink = 0;
    report_throughput("BLAKE3 hash (4 MiB)", [&] { sink = crypto::content_hash(buffer)[0]; });
    report_throughput("AES-256-GCM-SIV seal (4 MiB)", [&] {
        sink = crypto::aead_seal_committed(key, nonce, {}, buffer).ciphertext[0];
    });
    const crypto::SealedBlob blob = crypto::aead_seal_committed(key, nonce, {}, buffer);
    report_throughput("AES-256-GCM-SIV open (4 MiB)",
                      [&] { sink = (*crypto::aead_open_committed(key, blob, {}))[0]; });

    const crypto::KdfParams defaults;
    const auto start = Clock::now();
    const auto password_key =
        crypto::password_kdf("correct horse", crypto::random_salt(), defaults);
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    std::printf("password_kdf (m %u KiB, t %u, p %u): %.0f ms%s\n", defaults.m_cost,
                defaults.t_cost, defaults.p_cost, elapsed.count(), password_key ? "" : " (failed)");
    (void)sink;
    return 0;
}
