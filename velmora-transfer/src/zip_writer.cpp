/*
 * Writes a ZIP archive front to back on a descriptor that the caller owns and closes. Each entry
 * goes through begin_entry, write and then end_entry or abandon_entry, with its size declared up
 * front; finish() adds the central directory and closes the format. The CRC, and the compressed
 * size if deflated, are known only at the end, so end_entry patches them into the header already
 * written. That and abandon_entry's truncation need a seekable file. offset_ is the logical end of
 * the archive, buffered bytes included, and the recorded positions derive from it.
 */
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <velmora/state/utf8_text.hpp>
#include <velmora/transfer/zip_writer.hpp>

namespace velmora::transfer {
namespace {

constexpr std::size_t kBufferBytes = 8 * 1024;
// Signatures are written low byte first, so 0x04034b50 appears in the file as 50 4B 03 04, the
// letters PK and two numbers.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// The version a reader needs, times ten: 10 means 1.0, 20 means 2.0 and 45 means 4.5.
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint32_t kFolderMode = 040755;
constexpr int kDeflateLevel = 6;
constexpr std::uint16_t kVersionZip64 = 45;
// The high byte names Unix as the host system, which tells readers to take the file mode from the
// external attributes.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;
constexpr std::uint32_t kRegularFileMode = 0100644;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
// In 16-bit and 32-bit fields these highest values mean that the real number is in a Zip64 record.
// They cannot stand for themselves, hence the >= comparisons below.
constexpr std::uint64_t kMax16 = 0xFFFF;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
// The fields before the CRC add up to 14: signature 4, then version, flags, method, time and date
// at 2 each.
constexpr std::uint64_t kCrcOffsetInHeader = 14;

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string system_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The name is valid UTF-8 (zip_entry_name_allowed), so the flag only tells readers so.
std::uint16_t name_flags(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? 0 : kUtf8NameFlag;
}

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // zlib takes a 32-bit count, so longer input is fed in pieces of at most 1 GiB, each
        // continuing from the CRC so far.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1U << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), piece));
        bytes = bytes.subspan(piece);
    }
    return crc;
}

std::uint16_t entry_version(bool deflated) {
    return deflated ? kVersionDeflate : kVersionStored;
}

bool is_folder_name(std::string_view name) {
    return name.ends_with('/');
}

}  // namespace

// Owns zlib's compression state and ends it only if it was set up. zlib keeps a pointer back to
// the z_stream, so this object must stay at one address; held by pointer, it does so even when the
// ZipWriter is moved.
struct ZipDeflater {
    z_stream stream{};
    bool open = false;

    ~ZipDeflater() {
        if (open) ::deflateEnd(&stream);
    }
};

DosTime dos_time_of(std::time_t utc) {
    std::tm parts{};
    if (::gmtime_r(&utc, &parts) == nullptr) return {};
    const int year = parts.tm_year + 1900;
    // The year has seven bits counted from 1980, so 2107 is the last that fits. Outside that range
    // the default DosTime is returned.
    if (year < 1980 || year > 2107) return {};
    // Seconds are stored halved to fit five bits: 13:45:31 is packed as 13, 45 and 15, and reads
    // back as 13:45:30.
    return {.time = static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) |
                                               (parts.tm_sec / 2)),
            .date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((parts.tm_mon + 1) << 5) |
                                               parts.tm_mday)};
}

// Sizes are written as 32-bit fields with no Zip64 form, so kZipMaxEntrySize has to stay below 4
// GiB.
std::expected<void, std::string> zip_entry_size_allowed(std::uint64_t size) {
    if (size > kZipMaxEntrySize) return std::unexpected("Large file option has not been set");
    return {};
}

std::expected<void, std::string> zip_entry_name_allowed(std::string_view name) {
    if (!state::is_valid_utf8(name)) return std::unexpected("nome della voce non in UTF-8 valido");
    if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return std::unexpected("nome della voce con un carattere di controllo");
    // The headers store the name's length in two bytes, so the limit counts bytes, not characters.
    if (name.size() > kZipMaxNameSize)
        return std::unexpected("nome della voce più lungo di 65535 byte");
    return {};
}

ZipWriter::ZipWriter(int fd, DosTime modified, ZipCompression files)
    : fd_(fd), modified_(modified), files_(files) {
    buffer_.reserve(kBufferBytes);
}

// Defaulted here, where ZipDeflater is a complete type, because destroying the pointer to it needs
// the full definition.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

// Writes the local header and opens the entry. The size is a promise: write() refuses more bytes
// and end_entry() refuses fewer.
std::expected<void, std::string> ZipWriter::begin_entry(std::string_view name, std::uint64_t size) {
    if (auto allowed = zip_entry_name_allowed(name); !allowed) return allowed;
    if (auto allowed = zip_entry_size_allowed(size); !allowed) return allowed;
    const bool deflated = files_ == ZipCompression::Deflate && !is_folder_name(name);
    // offset_ still points at the header's first byte here. Patching, the central record and
    // abandon_entry all rely on this position.
    Entry entry{.name = std::string(name),
                .size = size,
                .offset = offset_,
                .crc = 0,
                .deflated = deflated,
                .stored_size = size};
    if (deflated) {
        // One compressor serves all entries. It is set up on first use and only reset afterwards,
        // which also clears what an abandoned entry left in it.
        if (!deflater_) deflater_ = std::make_unique<ZipDeflater>();
        if (!deflater_->open) {
            // Raw deflate: the ZIP entry carries no zlib header or trailer.
            if (::deflateInit2(&deflater_->stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8,
                               Z_DEFAULT_STRATEGY) != Z_OK)
                return std::unexpected("compressore non disponibile");
            deflater_->open = true;
        } else if (::deflateReset(&deflater_->stream) != Z_OK) {
            return std::unexpected("compressore non disponibile");
        }
    }
    std::vector<std::uint8_t> header;
    put_le(header, kLocalHeaderSignature, 4);
    put_le(header, entry_version(deflated), 2);
    put_le(header, name_flags(name), 2);
    put_le(header, deflated ? kMethodDeflate : 0, 2);
    put_le(header, modified_.time, 2);
    put_le(header, modified_.date, 2);
    put_le(header, 0, 4);                    // the CRC, patched when the entry ends
    put_le(header, deflated ? 0 : size, 4);  // deflated: patched too
    put_le(header, size, 4);
    put_le(header, name.size(), 2);
    put_le(header, 0, 2);
    header.insert(header.end(), name.begin(), name.end());
    if (auto written = put(header); !written) return written;
    // Listed only after the header was accepted, so a failed begin_entry adds nothing to the
    // central directory.
    entries_.push_back(std::move(entry));
    // The position just after the header, from which end_entry measures the compressed size.
    data_offset_ = offset_;
    open_entry_ = true;
    written_in_entry_ = 0;
    running_crc_ = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    return {};
}

std::expected<void, std::string> ZipWriter::write(std::span<const std::uint8_t> bytes) {
    if (!open_entry_ || written_in_entry_ + bytes.size() > entries_.back().size)
        return std::unexpected("dati oltre la dimensione dichiarata della voce");
    // The CRC covers the uncompressed bytes, so it is updated before they are deflated.
    running_crc_ = crc_update(running_crc_, bytes);
    written_in_entry_ += bytes.size();
    if (entries_.back().deflated) return deflate(bytes, false);
    return put(bytes);
}

// Compresses the bytes and passes the output to put(). The outer loop runs at least once, so the
// call with no input and finish set still drains the stream.
std::expected<void, std::string> ZipWriter::deflate(std::span<const std::uint8_t> bytes,
                                                    bool finish) {
    z_stream& stream = deflater_->stream;
    std::uint8_t out[kBufferBytes];
    // zlib's counts are 32-bit: feed it pieces.
    do {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1U << 30));
        stream.next_in = const_cast<Bytef*>(bytes.data());
        stream.avail_in = piece;
        bytes = bytes.subspan(piece);
        // Only the last piece may carry Z_FINISH, because the stream accepts no more input after
        // it.
        const int flush_mode = finish && bytes.empty() ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // A full output buffer may mean that more is waiting, so the call is repeated. If nothing
        // was, zlib answers Z_BUF_ERROR, which is harmless here; only Z_STREAM_ERROR counts as a
        // failure.
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            status = ::deflate(&stream, flush_mode);
            if (status == Z_STREAM_ERROR) return std::unexpected("compressione non riuscita");
            const std::size_t produced = sizeof out - stream.avail_out;
            if (auto written = put({out, produced}); !written) return written;
        } while (stream.avail_out == 0 || (flush_mode == Z_FINISH && status != Z_STREAM_END));
    } while (!bytes.empty());
    return {};
}

std::expected<void, std::string> ZipWriter::patch_header(const Entry& entry) {
    std::vector<std::uint8_t> patch;
    put_le(patch, entry.crc, 4);
    // The compressed size directly follows the CRC in the header, so a single write covers both
    // fields.
    if (entry.deflated) put_le(patch, entry.stored_size, 4);
    const auto at = static_cast<off_t>(entry.offset + kCrcOffsetInHeader);
    // pwrite leaves the file position alone, so later entries still go to the end. For a header at
    // offset 1000 the patch lands at 1014.
    if (::pwrite(fd_, patch.data(), patch.size(), at) != static_cast<ssize_t>(patch.size()))
        return std::unexpected(system_text(errno));
    return {};
}

std::expected<void, std::string> ZipWriter::end_entry() {
    Entry& entry = entries_.back();
    if (!open_entry_ || written_in_entry_ != entry.size)
        return std::unexpected("voce più corta della dimensione dichiarata");
    entry.crc = running_crc_;
    if (entry.deflated) {
        if (auto finished = deflate({}, true); !finished) return finished;
        // offset_ has moved by what the compressor produced: with data starting at 1040 and
        // offset_ at 1540, the stored size is 500.
        entry.stored_size = offset_ - data_offset_;
        // Data that does not compress grows a little, so a size that passed in begin_entry can
        // still be too large once deflated.
        if (auto allowed = zip_entry_size_allowed(entry.stored_size); !allowed) return allowed;
    }
    open_entry_ = false;
    // The header may still be in the buffer. Patching first would let the later flush overwrite
    // the patch with the zeros it replaced.
    if (auto flushed = flush(); !flushed) return flushed;
    return patch_header(entry);
}

// Removes the open entry as if it had never begun. With no open entry it does nothing.
std::expected<void, std::string> ZipWriter::abandon_entry() {
    if (!open_entry_) return {};
    const std::uint64_t start = entries_.back().offset;
    entries_.pop_back();
    open_entry_ = false;
    // The buffer has to be emptied before the cut, or its bytes would later be written after it.
    if (auto flushed = flush(); !flushed) return flushed;
    // Truncating does not move the file position. Without the seek the next write would leave a
    // gap of zeros.
    if (::ftruncate(fd_, static_cast<off_t>(start)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(start), SEEK_SET) < 0)
        return std::unexpected(system_text(errno));
    offset_ = start;
    return {};
}

void ZipWriter::append_central_record(std::vector<std::uint8_t>& out, const Entry& entry) const {
    const bool far = entry.offset >= kMax32;  // only the offset can need Zip64
    const std::uint16_t version = far ? kVersionZip64 : entry_version(entry.deflated);
    put_le(out, kCentralSignature, 4);
    put_le(out, kMadeByUnix | version, 2);
    put_le(out, version, 2);
    put_le(out, name_flags(entry.name), 2);
    put_le(out, entry.deflated ? kMethodDeflate : 0, 2);
    put_le(out, modified_.time, 2);
    put_le(out, modified_.date, 2);
    put_le(out, entry.crc, 4);
    put_le(out, entry.stored_size, 4);
    put_le(out, entry.size, 4);
    put_le(out, entry.name.size(), 2);
    // The extra field takes 12 bytes: tag 2, length 2 and the 64-bit offset 8.
    put_le(out, far ? 12 : 0, 2);
    put_le(out, 0, 2);  // comment
    put_le(out, 0, 2);  // disk
    put_le(out, 0, 2);  // internal attributes
    const std::uint32_t mode = is_folder_name(entry.name) ? kFolderMode : kRegularFileMode;
    // The Unix mode sits in the upper half of the attributes: 0100644 is 0x81A4 and becomes
    // 0x81A40000.
    put_le(out, std::uint64_t{mode} << 16, 4);
    put_le(out, far ? kMax32 : entry.offset, 4);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    if (!far) return;
    put_le(out, kZip64ExtraTag, 2);
    put_le(out, 8, 2);
    put_le(out, entry.offset, 8);
}

// Writes one central record per entry, the Zip64 records if a number needs them, and the end
// record. An open entry is refused, because its header has not been patched yet.
std::expected<void, std::string> ZipWriter::finish() {
    if (open_entry_) return std::unexpected("voce non terminata");
    const std::uint64_t directory_offset = offset_;
    std::vector<std::uint8_t> out;
    for (const Entry& entry : entries_) {
        append_central_record(out, entry);
        // Records are handed on in batches, so a long directory is not held in memory as a whole.
        if (out.size() >= kBufferBytes) {
            if (auto written = put(out); !written) return written;
            out.clear();
        }
    }
    if (auto written = put(out); !written) return written;
    out.clear();
    const std::uint64_t directory_size = offset_ - directory_offset;
    const std::uint64_t count = entries_.size();
    const bool zip64 = count >= kMax16 || directory_offset >= kMax32 || directory_size >= kMax32;
    if (zip64) {
        const std::uint64_t record_offset = offset_;
        put_le(out, kZip64EndSignature, 4);
        // The length of what follows in this record: 2 + 2 + 4 + 4 + four times 8 = 44.
        put_le(out, 44, 8);
        put_le(out, kMadeByUnix | kVersionZip64, 2);
        put_le(out, kVersionZip64, 2);
        put_le(out, 0, 4);
        put_le(out, 0, 4);
        put_le(out, count, 8);
        put_le(out, count, 8);
        put_le(out, directory_size, 8);
        put_le(out, directory_offset, 8);
        put_le(out, kZip64LocatorSignature, 4);
        put_le(out, 0, 4);
        // The locator points back to the start of the Zip64 record, taken before any of it was
        // written.
        put_le(out, record_offset, 8);
        put_le(out, 1, 4);
    }
    put_le(out, kEndSignature, 4);
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    // Too large a value is clamped to the marker: 70000 entries are written as 65535 here, and the
    // true count is in the Zip64 record. The count appears twice, for this disk and for the whole
    // archive.
    put_le(out, std::min(count, kMax16), 2);
    put_le(out, std::min(count, kMax16), 2);
    put_le(out, std::min(directory_size, kMax32), 4);
    put_le(out, std::min(directory_offset, kMax32), 4);
    put_le(out, 0, 2);
    if (auto written = put(out); !written) return written;
    return flush();
}

// Appends bytes to the archive. Small pieces are buffered, while a piece of kBufferBytes or more
// that does not fit is written directly after a flush, so the order is kept.
std::expected<void, std::string> ZipWriter::put(std::span<const std::uint8_t> bytes) {
    // Counted on acceptance, not when written, so offset_ can run ahead of the file by what is
    // buffered.
    offset_ += bytes.size();
    if (buffer_.size() + bytes.size() <= kBufferBytes) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() < kBufferBytes) {
        buffer_.assign(bytes.begin(), bytes.end());
        return {};
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno, so it is reported as EIO instead of looping
        // forever.
        if (written <= 0) return std::unexpected(system_text(written < 0 ? errno : EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> ZipWriter::flush() {
    std::span<const std::uint8_t> pending(buffer_);
    while (!pending.empty()) {
        const ssize_t written = ::write(fd_, pending.data(), pending.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return std::unexpected(system_text(written < 0 ? errno : EIO));
        pending = pending.subspan(static_cast<std::size_t>(written));
    }
    // Reached only when all pending bytes were written.
    buffer_.clear();
    return {};
}

}  // namespace velmora::transfer
