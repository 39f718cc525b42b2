#pragma once
// What the tests ask of every archive they write: unzip -t, python's zipfile -t and libzip
// (opened with ZIP_CHECKCONS) all accept it, and libzip finds the expected entries, in that
// order, with their content, stored, with one modification time and mode 0100644 made by Unix.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::transfer::testing {

using ArchiveEntries = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// unzip answers 1, a warning, for an archive without entries.
inline bool command_accepts(const std::string& command, const std::filesystem::path& archive,
                            int highest_status = 0) {
    const std::string line = command + " '" + archive.string() + "' >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) <= highest_status;
}

inline std::vector<std::uint8_t> entry_bytes(zip_t* archive, zip_uint64_t index,
                                             zip_uint64_t size) {
    std::vector<std::uint8_t> bytes(size);
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) {
        ADD_FAILURE() << "entry " << index << " does not open";
        return {};
    }
    const zip_int64_t read = zip_fread(file, bytes.data(), size);
    EXPECT_EQ(read, static_cast<zip_int64_t>(size));
    zip_fclose(file);
    return bytes;
}

// Checks the archive; compares content only when `with_content` (large counts of empty files).
// File entries are deflated when `deflated`, folder entries ("name/") always stored.
inline void expect_valid_archive(const std::filesystem::path& path, const ArchiveEntries& expected,
                                 bool with_content = true, bool deflated = false) {
    EXPECT_TRUE(command_accepts("unzip -tqq", path, expected.empty() ? 1 : 0));
    EXPECT_TRUE(command_accepts("python3 -m zipfile -t", path));
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr) << "libzip error " << error;
    ASSERT_EQ(zip_get_num_entries(archive, 0), static_cast<zip_int64_t>(expected.size()));
    std::optional<time_t> first_time;
    for (zip_uint64_t i = 0; i < expected.size(); ++i) {
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
        EXPECT_EQ(stat.name, expected[i].first);
        const bool folder = expected[i].first.ends_with('/');
        EXPECT_EQ(stat.comp_method, deflated && !folder ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
        EXPECT_EQ(stat.size, expected[i].second.size());
        if (!first_time) first_time = stat.mtime;
        EXPECT_EQ(stat.mtime, *first_time);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(archive, i, 0, &system, &attributes), 0);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        EXPECT_EQ(attributes, std::uint32_t{folder ? 040755u : 0100644u} << 16);
        if (i > 0) {
            EXPECT_LT(expected[i - 1].first, expected[i].first);
        }
        if (with_content) {
            EXPECT_EQ(entry_bytes(archive, i, stat.size), expected[i].second);
        }
    }
    zip_close(archive);
}

}  // namespace velmora::transfer::testing
