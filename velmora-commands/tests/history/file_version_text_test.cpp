// The text rows of the versions panel over the bridge: a cloud disk held mounted without a
// drive, its files and kept versions stored through the engine, its chunks on the fake account
// service, so every fetch is a request there.

#include <gtest/gtest.h>

#include <velmora/app/command_texts.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>

#include "cloud_history_space.hpp"
#include "state_writes.hpp"

namespace velmora::commands::file_version_text_test {
namespace {

using nlohmann::json;
using testing::failed;

const std::string kMountFirst = "Monta il disco per vedere le versioni dei file.";
// The refusals are compared as whole raw texts, so the order of the keys, text before reason, is
// part of what the tests check.
const std::string kTooLarge = R"({"text":null,"reason":"too_large"})";
const std::string kBinary = R"({"text":null,"reason":"binary"})";

// An ordered_json writes its keys as inserted; plain nlohmann::json would sort "reason" before
// "text", and the raw comparison with the command's answer would fail.
std::string text_answer(const std::string& text) {
    return nlohmann::ordered_json{{"text", text}, {"reason", nullptr}}.dump();
}

// "Testi" with the files below, "/v.txt" keeping "vecchio" as a version under its "nuovo".
class FileVersionTextTest : public testing::CloudHistoryTest {
  protected:
    // The order matters: "vecchio" is recorded as a version while it is still the current content,
    // and only then does "nuovo" take its place. The version of "/altro.txt" gives the tests a
    // node that exists on the same disk but belongs to another file. The disk is held last, once
    // its files are in place.
    FileVersionTextTest() {
        create_cloud_disk("Testi");
        change_cloud_disk("Testi", [&](state::OpenDisk& disk) {
            EXPECT_TRUE(disk.fat.fat_update_node("/vuoto.txt", state::FileNode{.chunks = {}, .size = 0, .completo = true}));
            testing::place_file(disk, "/v.txt", "vecchio");
            version = record_current_as_version(disk, "/v.txt");
            testing::place_file(disk, "/v.txt", "nuovo");
            testing::place_file(disk, "/altro.txt", "altro");
            other_version = record_current_as_version(disk, "/altro.txt");
        });
        handle = hold_without_drive("Testi", "cloud");
    }

    // Records the node the path has now under its inode, with a fixed time, and returns the node's
    // hash as the hex text the commands take as "node". The path must already be in the file
    // table, because a failed EXPECT does not stop the function before the dereference.
    static std::string record_current_as_version(state::OpenDisk& disk, const std::string& path) {
        const auto inode = disk.fat.fat_resolve_path(path);
        EXPECT_TRUE(inode) << path;
        const auto node = disk.fat.fat_inode_entry(*inode);
        state::record_file_version(disk, *inode, *node, 1'700'000'000);
        return state::to_hex(node->bytes);
    }

    // The held mount is let go before the engine stores the file into the disk, and a new one is
    // taken afterwards, so the next call reads a disk that has the file.
    void store_text(const std::string& path, const std::string& text) {
        unmount_all();
        store_files("Testi", {{path, text}});
        handle = hold_without_drive("Testi", "cloud");
    }

    testing::Answer current(const std::string& path, const std::string& space = "cloud") {
        return page.call("live_file_current_text",
                         {{"name", "Testi"}, {"space", space}, {"path", path}});
    }

    testing::Answer kept(const std::string& path, const std::string& node,
                         const std::string& space = "cloud") {
        return page.call("live_file_version_text",
                         {{"name", "Testi"}, {"space", space}, {"path", path}, {"node", node}});
    }

    // Counts the chunk requests the fake service has received so far; a test compares two readings
    // to tell whether a call fetched anything.
    [[nodiscard]] std::size_t chunk_gets() const { return cloud.requests("GET", "/v1/chunk"); }

    std::string version;
    std::string other_version;
    std::shared_ptr<mount::MountHandle> handle;
};

// The limit is inclusive: exactly kTextPreviewLimit bytes come back whole, one byte more is
// "too_large". An empty file, which has no chunks, answers an empty text and not null.
TEST_F(FileVersionTextTest, TheContentComesBackAsTextUpToTheLimit) {
    EXPECT_EQ(current("/vuoto.txt"), text_answer(""));
    EXPECT_EQ(current("/v.txt"), text_answer("nuovo"));
    EXPECT_EQ(kept("/v.txt", version), text_answer("vecchio"));

    const std::string limit(app::kTextPreviewLimit, 'a');
    store_text("/limite.txt", limit);
    EXPECT_EQ(current("/limite.txt"), text_answer(limit));
    store_text("/oltre.txt", limit + "a");
    EXPECT_EQ(current("/oltre.txt"), kTooLarge);
}

TEST_F(FileVersionTextTest, ContentAboveTheLimitIsNeverFetched) {
    // 3 << 20 is 3,145,728 zero bytes. Read, they would count as binary, so the answer "too_large"
    // also shows that the size is judged before the content.
    store_text("/zeri.bin", std::string(3 << 20, '\0'));
    const std::size_t before = chunk_gets();
    EXPECT_EQ(current("/zeri.bin"), kTooLarge);
    EXPECT_EQ(chunk_gets(), before);
    EXPECT_EQ(current("/v.txt"), text_answer("nuovo"));
    EXPECT_GT(chunk_gets(), before) << "a fetch is a request the service sees";
}

TEST_F(FileVersionTextTest, NonTextIsBinaryAndTextKeepsItsMarkAndLineEnds) {
    // The lengths 6 and 8 keep the NUL bytes, which a plain literal would end at. The refused
    // contents are a NUL inside text, "ciao" in UTF-16, a lone Latin-1 byte, an overlong form of
    // "/", an encoded surrogate and a character cut after two of its three bytes. The last case is
    // valid UTF-8 and must return with its byte order mark and its CRLF line ends unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("un\0nul", 6), kBinary},
        {std::string("c\0i\0a\0o\0", 8), kBinary},
        {"perch\xE8", kBinary},
        {"\xC0\xAF", kBinary},
        {"\xED\xA0\x80", kBinary},
        {"taglio \xE2\x82", kBinary},
        {"\xEF\xBB\xBFriga uno\r\nriga due\r\n", text_answer("\xEF\xBB\xBFriga uno\r\nriga due\r\n")},
    };
    for (const auto& [content, answer] : cases) {
        store_text("/prova.txt", content);
        EXPECT_EQ(current("/prova.txt"), answer) << ::testing::PrintToString(content);
    }
}

TEST_F(FileVersionTextTest, OnlyTheFilesOwnVersionsAndStoredBytesAreGiven) {
    // The first node is stored on this disk but is a version of "/altro.txt"; the second has 63
    // digits and so is no hash. Both get the same refusal.
    EXPECT_EQ(kept("/v.txt", other_version), failed("core: versione del file non trovata"));
    EXPECT_EQ(kept("/v.txt", version.substr(1)), failed("core: versione del file non trovata"));

    // The bytes are written to the open file but not yet stored, so the command still sees the
    // empty content of the newly created file.
    const std::uint64_t id = mount::testing::create_writable(*handle->fs, "/aperto.txt");
    mount::testing::write_at(*handle->fs, id, 0, "non ancora scritto");
    EXPECT_EQ(current("/aperto.txt"), text_answer(""));

    // The disk is held under the cloud space alone, so the same name in the local space counts as
    // not mounted, just as the cloud one does after unmount_all.
    EXPECT_EQ(current("/v.txt", "local"), failed(kMountFirst));
    EXPECT_EQ(kept("/v.txt", version, "local"), failed(kMountFirst));
    unmount_all();
    EXPECT_EQ(current("/v.txt"), failed(kMountFirst));
}

}  // namespace
}  // namespace velmora::commands::file_version_text_test
