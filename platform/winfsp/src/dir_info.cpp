/*
 * Turns directory entries into the packed records of a listing and back. A record is a 16-bit
 * size, the file information at a fixed offset, then the name in UTF-16 up to the record's end,
 * and records start on 8-byte boundaries. Writer and Reader move a cursor through the bytes
 * without checking bounds, so the pack and unpack functions check sizes before using them.
 */
#include <cassert>
#include <cstring>
#include <velmora/winfsp/dir_info.hpp>

namespace velmora::winfsp {
namespace {

constexpr std::size_t kAlignment = 8;
constexpr std::size_t kFileInfoOffset = 8;

std::size_t aligned(std::size_t size) {
    // Rounds up to a multiple of 8: 106 becomes 112, and 112 stays 112.
    return (size + kAlignment - 1) / kAlignment * kAlignment;
}

class Writer {
  public:
    explicit Writer(std::span<std::uint8_t> out) : out_(out) {}

    template <typename Unsigned>
    void put(Unsigned value) {
        for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
            // Lowest byte first whatever the machine's own order: a 16-bit 0x1234 is stored as 34
            // 12.
            out_[at_++] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    void skip_to(std::size_t offset) { at_ = offset; }

  private:
    std::span<std::uint8_t> out_;
    std::size_t at_ = 0;
};

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    template <typename Unsigned>
    Unsigned get() {
        Unsigned value = 0;
        for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
            value |= static_cast<Unsigned>(Unsigned{in_[at_++]} << (8 * i));
        }
        return value;
    }
    void skip_to(std::size_t offset) { at_ = offset; }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

// Each field's declared type sets how many bytes it takes, so order and types together are the
// layout; read_file_info must match both.
void write_file_info(Writer& writer, const FileInfo& info) {
    writer.put(info.file_attributes);
    writer.put(info.reparse_tag);
    writer.put(info.allocation_size);
    writer.put(info.file_size);
    writer.put(info.creation_time);
    writer.put(info.last_access_time);
    writer.put(info.last_write_time);
    writer.put(info.change_time);
    writer.put(info.index_number);
    writer.put(info.hard_links);
    writer.put(info.ea_size);
}

FileInfo read_file_info(Reader& reader) {
    FileInfo info;
    info.file_attributes = reader.get<std::uint32_t>();
    info.reparse_tag = reader.get<std::uint32_t>();
    info.allocation_size = reader.get<std::uint64_t>();
    info.file_size = reader.get<std::uint64_t>();
    info.creation_time = reader.get<std::uint64_t>();
    info.last_access_time = reader.get<std::uint64_t>();
    info.last_write_time = reader.get<std::uint64_t>();
    info.change_time = reader.get<std::uint64_t>();
    info.index_number = reader.get<std::uint64_t>();
    info.hard_links = reader.get<std::uint32_t>();
    info.ea_size = reader.get<std::uint32_t>();
    return info;
}

}  // namespace

std::size_t dir_info_size(const DirInfo& entry) {
    return kDirInfoHeaderSize + entry.file_name.size() * sizeof(char16_t);
}

std::size_t packed_dir_info_size(const DirInfo& entry) {
    return aligned(dir_info_size(entry));
}

std::size_t pack_dir_info(const DirInfo& entry, std::span<std::uint8_t> out) {
    assert(entry.file_name.size() <= kMaxFileNameLength);
    const std::size_t size = dir_info_size(entry);
    const std::size_t padded = packed_dir_info_size(entry);
    // The padding must fit too. 0 can't be mistaken for a packed size, since a packed entry holds
    // at least the header.
    if (padded > out.size()) {
        return 0;
    }
    // Clears the gaps that skip_to jumps over and the tail padding, which would otherwise carry
    // the buffer's old bytes.
    std::memset(out.data(), 0, padded);
    Writer writer(out);
    // The size stored is the unpadded one, because the reader derives the name's length from it.
    writer.put(static_cast<std::uint16_t>(size));
    writer.skip_to(kFileInfoOffset);
    write_file_info(writer, entry.file_info);
    writer.skip_to(kDirInfoHeaderSize);
    for (const char16_t unit : entry.file_name) {
        writer.put(static_cast<std::uint16_t>(unit));
    }
    return padded;
}

std::optional<std::vector<DirInfo>> unpack_dir_infos(std::span<const std::uint8_t> bytes) {
    std::vector<DirInfo> entries;
    std::size_t at = 0;
    while (at + sizeof(std::uint16_t) <= bytes.size()) {
        Reader reader(bytes.subspan(at));
        const std::size_t size = reader.get<std::uint16_t>();
        // A size below the header, zero included, would leave no whole record to read; an odd one
        // would split a UTF-16 unit.
        if (size < kDirInfoHeaderSize || at + size > bytes.size() || size % 2 != 0) {
            return std::nullopt;
        }
        DirInfo entry;
        reader.skip_to(kFileInfoOffset);
        entry.file_info = read_file_info(reader);
        reader.skip_to(kDirInfoHeaderSize);
        for (std::size_t i = kDirInfoHeaderSize; i < size; i += sizeof(char16_t)) {
            entry.file_name.push_back(static_cast<char16_t>(reader.get<std::uint16_t>()));
        }
        entries.push_back(std::move(entry));
        // The last record may come without its padding: `at` then passes the end and the loop
        // stops.
        at += aligned(size);
    }
    return entries;
}

}  // namespace velmora::winfsp
