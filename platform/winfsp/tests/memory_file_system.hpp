#pragma once
// MemoryFileSystem: a tiny file system kept in memory that answers the callbacks, for the
// tests of the hosts. Names are Windows paths, stored as created; Open also finds a name
// written in another ASCII case and then reports the stored form as the normalized name. An
// open keeps its object, so an object removed while open stays usable through it. Every callback
// call is recorded as one line ("cleanup \a.txt flags=0x1", "close \a.txt"), so that tests can
// check what a host called and in which order. Safe to call from several threads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/winfsp/directory_buffer.hpp>
#include <velmora/winfsp/file_system_interface.hpp>

namespace velmora::winfsp::testing {

class MemoryFileSystem final : public FileSystemInterface {
  public:
    MemoryFileSystem();

    // The calls recorded so far, and a way to start over.
    [[nodiscard]] std::vector<std::string> calls() const;
    void forget_calls();
    // How many times a directory's listing was rebuilt (a ReadDirectory that filled its buffer).
    [[nodiscard]] int listing_fills() const;
    // Adds a file outside any callback.
    void add_file(std::u16string_view file_name, std::string_view content);
    // Changes a file's content outside any callback, as a change past the kernel does: the same
    // file (index number), a later write time.
    void change_file(std::u16string_view file_name, std::string_view content);
    // How many Read callbacks came.
    [[nodiscard]] int reads() const;
    // From now on a held read answers in pieces of `bytes` (0, as at first: the interface's
    // default answer).
    void hold_reads_in_pieces(std::size_t bytes);
    // How many keepers of held reads answered so far are still alive.
    [[nodiscard]] std::size_t held_keepers_alive() const;
    [[nodiscard]] bool exists(std::u16string_view file_name) const;
    [[nodiscard]] std::string content(std::u16string_view file_name) const;

    NtStatus get_volume_info(VolumeInfo& info) override;
    NtStatus get_security_by_name(std::u16string_view file_name, std::uint32_t& file_attributes,
                                  std::span<std::uint8_t> descriptor,
                                  std::size_t& descriptor_size) override;
    std::expected<std::unique_ptr<FileContext>, NtStatus> create(
        std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
        std::uint32_t file_attributes, std::span<const std::uint8_t> security_descriptor,
        std::uint64_t allocation_size, std::span<const std::uint8_t> extra_buffer,
        bool extra_buffer_is_reparse_point, OpenFileInfo& info) override;
    std::expected<std::unique_ptr<FileContext>, NtStatus> open(std::u16string_view file_name,
                                                               std::uint32_t create_options,
                                                               std::uint32_t granted_access,
                                                               OpenFileInfo& info) override;
    NtStatus overwrite(FileContext& context, std::uint32_t file_attributes,
                       bool replace_file_attributes, std::uint64_t allocation_size,
                       std::span<const std::uint8_t> extended_attributes, FileInfo& info) override;
    void cleanup(FileContext& context, std::u16string_view file_name, std::uint32_t flags) override;
    void close(std::unique_ptr<FileContext> context) override;
    std::expected<std::uint32_t, NtStatus> read(FileContext& context,
                                                std::span<std::uint8_t> buffer,
                                                std::uint64_t offset) override;
    std::expected<HeldRead, NtStatus> read_held(FileContext& context, std::uint32_t length,
                                                std::uint64_t offset) override;
    std::expected<std::uint32_t, NtStatus> write(FileContext& context,
                                                 std::span<const std::uint8_t> buffer,
                                                 std::uint64_t offset, bool write_to_end_of_file,
                                                 bool constrained_io, FileInfo& info) override;
    NtStatus flush(FileContext* context, FileInfo& info) override;
    NtStatus get_file_info(FileContext& context, FileInfo& info) override;
    NtStatus set_basic_info(FileContext& context, std::uint32_t file_attributes,
                            std::uint64_t creation_time, std::uint64_t last_access_time,
                            std::uint64_t last_write_time, std::uint64_t change_time,
                            FileInfo& info) override;
    NtStatus set_file_size(FileContext& context, std::uint64_t new_size, bool set_allocation_size,
                           FileInfo& info) override;
    NtStatus set_delete(FileContext& context, std::u16string_view file_name,
                        bool delete_file) override;
    NtStatus rename(FileContext& context, std::u16string_view file_name,
                    std::u16string_view new_file_name, bool replace_if_exists) override;
    NtStatus get_security(FileContext& context, std::span<std::uint8_t> descriptor,
                          std::size_t& descriptor_size) override;
    NtStatus set_security(FileContext& context, std::uint32_t security_information,
                          std::span<const std::uint8_t> descriptor) override;
    std::expected<std::uint32_t, NtStatus> read_directory(
        FileContext& context, std::optional<std::u16string_view> pattern,
        std::optional<std::u16string_view> marker, std::span<std::uint8_t> buffer) override;
    NtStatus get_dir_info_by_name(FileContext& parent, std::u16string_view file_name,
                                  DirInfo& info) override;

  private:
    struct Node {
        bool is_directory = false;
        std::string data;
        std::uint64_t index = 0;
        std::uint64_t write_time = 0;
    };
    struct Context;

    void record(std::string line);
    std::shared_ptr<Node> find(std::u16string_view file_name) const;  // mutex_ held
    // The stored name equal to file_name but for ASCII case; mutex_ held.
    std::optional<std::u16string> stored_name(std::u16string_view file_name) const;
    std::vector<std::u16string> children(std::u16string_view directory) const;  // mutex_ held
    FileInfo info_of(const Node& node) const;
    std::unique_ptr<FileContext> new_context(std::u16string_view file_name,
                                             std::shared_ptr<Node> node, OpenFileInfo& info);

    mutable std::mutex mutex_;
    std::map<std::u16string, std::shared_ptr<Node>> nodes_;
    std::set<Context*> contexts_;  // live contexts, renamed along with their objects
    std::vector<std::string> calls_;
    std::uint64_t next_index_ = 1;
    int listing_fills_ = 0;
    int reads_ = 0;
    std::size_t held_piece_ = 0;
    std::vector<std::weak_ptr<const void>> held_keepers_;
};

}  // namespace velmora::winfsp::testing
