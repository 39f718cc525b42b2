/*
 * Gives a test a ZipWriter on a freshly truncated file, then closes that file and reads it back by
 * path with libzip. Problems in finishing or reading are recorded as test failures, not thrown, so
 * the caller still gets a list, possibly a short one. finish_and_read() ends the writing: the
 * descriptor the writer was built on is closed by then.
 */
#pragma once
// The folder walk's tests: an archive written through a ZipWriter into a file, finished and
// read back through libzip (opened with its consistency checks), its entries in order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <velmora/transfer/zip_writer.hpp>

namespace velmora::commands::testing {

// Each entry's name and content.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

class ArchiveUnderTest {
  public:
    explicit ArchiveUnderTest(std::filesystem::path path)
        : path_(std::move(path)),
          fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
          writer_(fd_, transfer::dos_time_of(1'750'000'000)) {
        // EXPECT rather than ASSERT, because ASSERT returns a value-less statement that a
        // constructor cannot use.
        EXPECT_GE(fd_, 0) << path_;
    }
    ~ArchiveUnderTest() {
        if (fd_ >= 0) ::close(fd_);
    }
    ArchiveUnderTest(const ArchiveUnderTest&) = delete;
    ArchiveUnderTest& operator=(const ArchiveUnderTest&) = delete;

    [[nodiscard]] transfer::ZipWriter& writer() { return writer_; }

    // Finishes the archive and reads it back.
    [[nodiscard]] ZipEntries finish_and_read() {
        const auto finished = writer_.finish();
        EXPECT_TRUE(finished) << finished.error();
        ::close(fd_);
        // Marks the descriptor as closed, so the destructor does not close the same number again.
        fd_ = -1;
        return read_entries();
    }

  private:
    [[nodiscard]] ZipEntries read_entries() const {
        int error = 0;
        zip_t* archive = zip_open(path_.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
        if (archive == nullptr) {
            ADD_FAILURE() << "libzip does not open the archive: error " << error;
            return {};
        }
        ZipEntries entries;
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            if (zip_stat_index(archive, i, 0, &stat) != 0) {
                ADD_FAILURE() << "entry " << i << " has no stat";
                // Leaves the loop rather than the function, so zip_close still runs and the
                // entries read so far are returned.
                break;
            }
            std::string content(stat.size, '\0');
            zip_file_t* file = zip_fopen_index(archive, i, 0);
            if (file == nullptr) {
                ADD_FAILURE() << stat.name << " does not open";
                break;
            }
            // A folder or empty file has size 0, and a read of 0 bytes is then the expected
            // result.
            EXPECT_EQ(zip_fread(file, content.data(), content.size()),
                      static_cast<zip_int64_t>(content.size()))
                << stat.name;
            zip_fclose(file);
            entries.emplace_back(stat.name, std::move(content));
        }
        zip_close(archive);
        return entries;
    }

    std::filesystem::path path_;
    // Must stay between path_ and writer_: members are initialised in declaration order, the open
    // needs the path and the writer needs the descriptor.
    int fd_;
    transfer::ZipWriter writer_;
};

}  // namespace velmora::commands::testing
