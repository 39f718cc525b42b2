#pragma once
// Archives written byte for byte by the backup tests, for what the program's own writer never
// makes: names that climb out, links, declared sizes that lie, damaged data. Entries are stored
// as given (method and sizes may be set apart from the data), with made-by Unix and the given
// Unix mode, then the central directory and the end record.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velmora::commands::testing {

struct RawZipEntry {
    RawZipEntry(std::string name_in, std::string data_in, std::uint32_t mode_in = 0100644,
                std::uint16_t method_in = 0, std::optional<std::uint32_t> declared = std::nullopt)
        : name(std::move(name_in)),
          data(std::move(data_in)),
          mode(mode_in),
          method(method_in),
          declared_size(declared) {}

    std::string name;
    std::string data;
    std::uint32_t mode = 0100644;
    std::uint16_t method = 0;
    std::optional<std::uint32_t> declared_size;  // the uncompressed size; the data's otherwise
};

inline void raw_zip_le(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline std::string raw_zip_bytes(const std::vector<RawZipEntry>& entries) {
    std::string out;
    std::string directory;
    for (const RawZipEntry& entry : entries) {
        const auto crc =
            static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                               static_cast<uInt>(entry.data.size())));
        const std::uint32_t size = entry.declared_size.value_or(entry.data.size());
        const std::size_t offset = out.size();
        raw_zip_le(out, 0x04034b50, 4);
        raw_zip_le(out, 20, 2);
        raw_zip_le(out, 0, 2);
        raw_zip_le(out, entry.method, 2);
        raw_zip_le(out, 0, 4);  // time and date
        raw_zip_le(out, crc, 4);
        raw_zip_le(out, entry.data.size(), 4);
        raw_zip_le(out, size, 4);
        raw_zip_le(out, entry.name.size(), 2);
        raw_zip_le(out, 0, 2);
        out += entry.name;
        out += entry.data;
        raw_zip_le(directory, 0x02014b50, 4);
        raw_zip_le(directory, (3 << 8) | 20, 2);
        raw_zip_le(directory, 20, 2);
        raw_zip_le(directory, 0, 2);
        raw_zip_le(directory, entry.method, 2);
        raw_zip_le(directory, 0, 4);
        raw_zip_le(directory, crc, 4);
        raw_zip_le(directory, entry.data.size(), 4);
        raw_zip_le(directory, size, 4);
        raw_zip_le(directory, entry.name.size(), 2);
        raw_zip_le(directory, 0, 6);  // extra, comment, disk
        raw_zip_le(directory, 0, 2);  // internal attributes
        raw_zip_le(directory, std::uint64_t{entry.mode} << 16, 4);
        raw_zip_le(directory, offset, 4);
        directory += entry.name;
    }
    const std::size_t directory_offset = out.size();
    out += directory;
    raw_zip_le(out, 0x06054b50, 4);
    raw_zip_le(out, 0, 4);
    raw_zip_le(out, entries.size(), 2);
    raw_zip_le(out, entries.size(), 2);
    raw_zip_le(out, directory.size(), 4);
    raw_zip_le(out, directory_offset, 4);
    raw_zip_le(out, 0, 2);
    return out;
}

inline void write_raw_zip(const std::filesystem::path& path,
                          const std::vector<RawZipEntry>& entries) {
    std::ofstream(path, std::ios::binary) << raw_zip_bytes(entries);
}

}  // namespace velmora::commands::testing
