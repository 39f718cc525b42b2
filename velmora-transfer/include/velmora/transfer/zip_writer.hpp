#pragma once
// ZipWriter: a streaming writer of ZIP entries over an open file descriptor, through an 8 KiB
// buffer. File entries are stored as they are, or, when the writer is made with
// ZipCompression::Deflate, deflated (zlib raw deflate, level 6) as their bytes come. Each
// entry's size is given when it starts, so its local header is written whole with a zero CRC
// (and, deflated, a zero compressed size) that is patched in place (pwrite) when the entry ends;
// no data descriptor follows the data. A name ending in "/" is a folder entry: always stored,
// with mode 040755; a file entry has mode 0100644. Every entry carries the archive's one DOS
// time, is recorded as made by Unix, and marks a non-ASCII name as UTF-8. A name that
// is not valid UTF-8, holds a control character below U+0020 (readers end a name at NUL and
// refuse the others in a UTF-8 name) or passes 65,535 bytes (its length field's width) is
// refused before anything of its entry is written.
//
// Entries have no Zip64 fields of their own: one over 4,294,967,295 bytes is refused before
// anything is written, and a deflated one whose compressed bytes pass that fails when it ends. The
// central directory's Zip64 end records are added only when the archive passes 4 GiB or holds
// 65,535 entries or more.
//
// Failures are the system's text, or the writer's own for a refused entry. The descriptor stays
// the caller's; the writer neither closes nor syncs it. One thread.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::transfer {

struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1;  // 1980-01-01 00:00
};

// The UTC calendar time as a DOS time; 1980-01-01 00:00 when it falls outside 1980..2107.
[[nodiscard]] DosTime dos_time_of(std::time_t utc);

inline constexpr std::uint64_t kZipMaxEntrySize = 0xFFFFFFFF;
inline constexpr std::size_t kZipMaxNameSize = 0xFFFF;

// Whether `name` can name an entry; the refusal's text otherwise.
[[nodiscard]] std::expected<void, std::string> zip_entry_name_allowed(std::string_view name);

// Whether an entry of `size` bytes can be written; the refusal's text otherwise.
[[nodiscard]] std::expected<void, std::string> zip_entry_size_allowed(std::uint64_t size);

enum class ZipCompression : std::uint8_t { Stored, Deflate };

struct ZipDeflater;  // the zlib stream of the entry being deflated

class ZipWriter {
  public:
    ZipWriter(int fd, DosTime modified, ZipCompression files = ZipCompression::Stored);
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) = delete;
    ~ZipWriter();

    // Starts an entry of exactly `size` bytes; the previous one must have ended.
    [[nodiscard]] std::expected<void, std::string> begin_entry(std::string_view name,
                                                               std::uint64_t size);
    [[nodiscard]] std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    // Ends the entry, which must hold its announced size, and patches its CRC.
    [[nodiscard]] std::expected<void, std::string> end_entry();
    // Drops the started entry: the file is cut back to where it began.
    [[nodiscard]] std::expected<void, std::string> abandon_entry();
    // Writes the central directory and the end records, and flushes the buffer.
    [[nodiscard]] std::expected<void, std::string> finish();

  private:
    struct Entry {
        std::string name;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;  // of its local header
        std::uint32_t crc = 0;
        bool deflated = false;
        std::uint64_t stored_size = 0;  // its bytes in the archive
    };

    [[nodiscard]] std::expected<void, std::string> put(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::expected<void, std::string> flush();
    // Runs the deflater over `bytes` (none with `finish`), putting out what it gives.
    [[nodiscard]] std::expected<void, std::string> deflate(std::span<const std::uint8_t> bytes,
                                                           bool finish);
    [[nodiscard]] std::expected<void, std::string> patch_header(const Entry& entry);
    void append_central_record(std::vector<std::uint8_t>& out, const Entry& entry) const;

    int fd_;
    DosTime modified_;
    ZipCompression files_;
    std::unique_ptr<ZipDeflater> deflater_;
    std::uint64_t data_offset_ = 0;  // where the open entry's data begins
    std::vector<std::uint8_t> buffer_;
    std::uint64_t offset_ = 0;  // bytes written, the buffered ones included
    std::vector<Entry> entries_;
    bool open_entry_ = false;
    std::uint64_t written_in_entry_ = 0;
    std::uint32_t running_crc_ = 0;
};

}  // namespace velmora::transfer
