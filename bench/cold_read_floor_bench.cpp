// What a cold read of the drive cannot do without, measured on this machine, in processor
// seconds per GiB of file content: the cipher's opening of the chunks, the reads of their
// fragment files on the local back end (one fragment a chunk for 1+0; four of the six for 4+2,
// each into its place of one buffer, as the drive reads them, and the rebuild from two data and
// two parity fragments when data fragments are missing), and, for comparison, the 1+0 fragments
// mapped with MAP_POPULATE and opened straight from the mapping. 256 MiB of random content, cut
// and sealed as a disk does, stored in a folder (the argument, else a temporary one), each step
// run over it four times; the least of three runs. Prints figures; never fails on a time.
//
// `--reread <file> <from> <length> <total>` is the reader of the last step, the FUSE path
// itself, which mount_vs_gocryptfs.sh times: the file's bytes from <from> on, <length> of them,
// read in 1 MiB requests again and again until <total> bytes are read, the kernel's page cache of
// the file dropped before each pass. On our drive those bytes are the end of a file just read,
// whose chunks its plaintext cache holds: what the mount and the reader spend is the reply alone.
// It prints the processor seconds of its reads, without the drops, which a cold read never pays.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/storage/erasure.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace {

namespace fs = std::filesystem;
namespace storage = velmora::storage;
namespace crypto = velmora::crypto;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kContentSize = std::size_t{256} << 20;
constexpr int kPasses = 4;  // over the content: 1 GiB a step
constexpr int kRuns = 3;
constexpr std::uint8_t kData = 4;
constexpr std::uint8_t kParity = 2;
constexpr std::size_t kRequest = std::size_t{1} << 20;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

struct Sealed {
    storage::SealedChunk chunk;
    std::size_t fragment_length = 0;  // of its 4+2 fragments
};

double processor_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench-cold-read-floor: %s\n", what.c_str());
    std::exit(1);
}

fs::path fragment_path(const fs::path& folder, std::size_t chunk, unsigned index) {
    return folder / (std::to_string(chunk) + "." + std::to_string(index));
}

// The content cut and sealed; its 1+0 fragment (the ciphertext) stored as "<chunk>.0" in
// `whole`, its 4+2 fragments as "<chunk>.<index>" in `spread`.
std::vector<Sealed> stored_content(const fs::path& whole, const fs::path& spread) {
    Bytes content(kContentSize);
    crypto::random_bytes(content);
    const crypto::SymKey key = crypto::random_key();
    std::vector<Sealed> chunks;
    for (const storage::CutPoint& cut : storage::chunk_cut_points(content, {})) {
        Sealed sealed{storage::seal_chunk(key, std::span(content).subspan(cut.offset, cut.length))};
        const std::size_t i = chunks.size();
        if (storage::write_file(fragment_path(whole, i, 0), sealed.chunk.ciphertext))
            fail("a fragment file did not write");
        auto fragments = storage::erasure_encode(sealed.chunk.ciphertext, kData, kParity);
        if (!fragments) fail("the erasure coding failed");
        sealed.fragment_length = fragments->front().bytes.size();
        for (const storage::Fragment& fragment : *fragments) {
            if (storage::write_file(fragment_path(spread, i, fragment.index), fragment.bytes))
                fail("a fragment file did not write");
        }
        chunks.push_back(std::move(sealed));
    }
    return chunks;
}

// The least processor seconds per GiB of content that `pass` (one go over every chunk) takes.
double seconds_per_gib(const std::function<void()>& pass) {
    double least = 0;
    for (int run = 0; run < kRuns; ++run) {
        const double start = processor_seconds();
        for (int i = 0; i < kPasses; ++i) pass();
        const double spent = processor_seconds() - start;
        least = run == 0 ? spent : std::min(least, spent);
    }
    return least * kGiB / (static_cast<double>(kContentSize) * kPasses);
}

void opened_or_fail(const Sealed& sealed, std::span<const std::uint8_t> ciphertext,
                    velmora::ByteBuffer& output) {
    auto opened =
        storage::open_borrowed_chunk(sealed.chunk.key, ciphertext, sealed.chunk.commitment,
                                     sealed.chunk.nonce, std::move(output));
    if (!opened) fail("a chunk did not open");
    output = std::move(opened->buffer);
}

void read_or_fail(const fs::path& path, std::span<std::uint8_t> into) {
    const auto read = storage::read_file_into(path, into);
    if (!read || *read != into.size()) fail("a fragment file did not read back whole");
}

// The fragment file mapped, its pages in place at once, and opened where it lies.
void open_mapped(const fs::path& path, const Sealed& sealed, velmora::ByteBuffer& output) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("a fragment file did not open");
    const std::size_t size = sealed.chunk.ciphertext.size();
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) fail("a fragment file did not map");
    opened_or_fail(sealed, {static_cast<const std::uint8_t*>(mapped), size}, output);
    ::munmap(mapped, size);
}

void print_row(std::string_view name, double seconds) {
    std::printf("  %-62s %6.3f\n", std::string(name).c_str(), seconds);
}

int floor_steps(const fs::path& folder) {
    const fs::path whole = folder / "1+0";
    const fs::path spread = folder / "4+2";
    fs::create_directories(whole);
    fs::create_directories(spread);
    const std::vector<Sealed> chunks = stored_content(whole, spread);
    std::size_t largest = 0;
    for (const Sealed& sealed : chunks) {
        largest = std::max(largest, sealed.chunk.ciphertext.size() + kData);
    }
    Bytes buffer(largest);
    velmora::ByteBuffer output;
    output.reserve(largest);

    std::printf("the cold read's floor, %zu MiB in %zu chunks (processor s per GiB)\n",
                kContentSize >> 20, chunks.size());
    print_row("cipher: the chunks opened", seconds_per_gib([&] {
                  for (const Sealed& sealed : chunks)
                      opened_or_fail(sealed, sealed.chunk.ciphertext, output);
              }));
    print_row("1+0: fragment files read into one buffer", seconds_per_gib([&] {
                  for (std::size_t i = 0; i < chunks.size(); ++i) {
                      read_or_fail(fragment_path(whole, i, 0),
                                   std::span(buffer).first(chunks[i].chunk.ciphertext.size()));
                  }
              }));
    print_row("1+0: read, then opened (the drive's way)", seconds_per_gib([&] {
                  for (std::size_t i = 0; i < chunks.size(); ++i) {
                      const auto room = std::span(buffer).first(chunks[i].chunk.ciphertext.size());
                      read_or_fail(fragment_path(whole, i, 0), room);
                      opened_or_fail(chunks[i], room, output);
                  }
              }));
    print_row("1+0: mapped (MAP_POPULATE), opened from the mapping", seconds_per_gib([&] {
                  for (std::size_t i = 0; i < chunks.size(); ++i)
                      open_mapped(fragment_path(whole, i, 0), chunks[i], output);
              }));
    print_row("4+2: the data fragments read, each into its place", seconds_per_gib([&] {
                  for (std::size_t i = 0; i < chunks.size(); ++i) {
                      const std::size_t length = chunks[i].fragment_length;
                      for (unsigned index = 0; index < kData; ++index) {
                          read_or_fail(fragment_path(spread, i, index),
                                       std::span(buffer).subspan(index * length, length));
                      }
                  }
              }));
    // The rebuild alone, from fragments read beforehand.
    std::vector<std::vector<storage::Fragment>> kept(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (const unsigned index : {0u, 1u, 4u, 5u}) {
            Bytes bytes(chunks[i].fragment_length);
            read_or_fail(fragment_path(spread, i, index), bytes);
            kept[i].push_back({std::move(bytes), static_cast<std::uint16_t>(index)});
        }
    }
    print_row("4+2: rebuilt from two data and two parity fragments", seconds_per_gib([&] {
                  for (std::size_t i = 0; i < chunks.size(); ++i) {
                      std::vector<storage::FragmentView> views;
                      for (const storage::Fragment& fragment : kept[i])
                          views.push_back({fragment.bytes, fragment.index});
                      if (!storage::erasure_reconstruct(views, kData, kParity,
                                                        chunks[i].chunk.ciphertext.size()))
                          fail("a rebuild failed");
                  }
              }));
    return 0;
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int reread(const char* path, std::uint64_t from, std::uint64_t length, std::uint64_t total) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(std::string(path) + " did not open");
    Bytes request(kRequest);
    std::uint64_t read = 0;
    double reading = 0;
    while (read < total) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        const double start = processor_seconds();
        for (std::uint64_t at = from; at < from + length && read < total;) {
            const ssize_t got =
                ::pread(fd, request.data(), std::min<std::uint64_t>(kRequest, from + length - at),
                        static_cast<off_t>(at));
            if (got <= 0) fail(std::string(path) + " did not read");
            at += static_cast<std::uint64_t>(got);
            read += static_cast<std::uint64_t>(got);
        }
        reading += processor_seconds() - start;
    }
    ::close(fd);
    std::printf("%.2f\n", reading);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == "--reread") {
        const auto from = number(argv[3]);
        const auto length = number(argv[4]);
        const auto total = number(argv[5]);
        if (!from || !length || !total || *length == 0) fail("--reread wants three numbers");
        return reread(argv[2], *from, *length, *total);
    }
    if (argc == 2) return floor_steps(argv[1]);
    const velmora::storage::testing::TempFolder folder;
    return floor_steps(folder.path());
}
