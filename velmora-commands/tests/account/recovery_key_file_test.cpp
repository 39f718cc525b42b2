/*
 * Checks the text of the recovery key file, the page command that saves it, and that the key is
 * not left in freed memory. The command asks for a path with a save dialog, writes the file there
 * and answers the path as a JSON string; a cancel answers null and writes nothing. The memory test
 * leaves the page out and runs the write job on its own pools, because the thread that frees the
 * text has to be the one the probe watches.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <velmora/commands/account/recovery_key_file.hpp>
#include <velmora/commands/local_files/user_file_write.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/testing/freed_memory_probe.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "../transfer/dialog_page.hpp"
#include "../unchangeable_path.hpp"

namespace velmora::commands::recovery_key_file_test {
namespace {

using testing::failed;

// Eight groups of eight digits and seven dashes: 71 characters.
constexpr std::string_view kKey =
    "0123abcd-4567ef01-89abcdef-00112233-44556677-8899aabb-ccddeeff-deadbeef";

// The saved file for kKey, byte for byte: 14 lines, LF only, the title's dash U+2014.
constexpr std::string_view kGoldenFile =
    "Velmora \xE2\x80\x94 recovery key\n"
    "\n"
    "\n"
    "\n"
    "0123abcd-4567ef01-89abcdef-00112233-44556677-8899aabb-ccddeeff-deadbeef\n"
    "\n"
    "\n"
    "\n"
    "         Serve a rientrare nel tuo spazio Velmora se dimentichi la password.\n"
    "\n"
    "         Conservala offline e al sicuro: chi la possiede puo' accedere ai tuoi dati.\n"
    "\n"
    "         Per usarla: apri Velmora e scegli \"Usa la recovery key\" nella schermata di "
    "accesso.\n"
    "\n";

// Binary mode keeps line endings as they are on disk, so a CRLF would show up in the comparison. A
// file that cannot be opened reads as empty text.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class RecoveryKeyFile : public ::testing::Test {
  protected:
    testing::Answer save(std::string_view key = kKey) {
        return page.call("salva_recovery_key", {{"chiave", key}});
    }

    [[nodiscard]] std::filesystem::path target() const { return folder.path() / "chiave.txt"; }

    // Declared first because the state takes its configuration path from it. Members are destroyed
    // in reverse order, so the page and the state are gone before the folder is.
    storage::testing::TempFolder folder;
    // The command needs no session: the state holds none.
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    testing::DialogPage page{state};
};

TEST_F(RecoveryKeyFile, TheFileIsTheTemplateAtTheChosenPath) {
    // The text is checked by itself before the file, which tells a wrong template from a wrong
    // write.
    EXPECT_EQ(recovery_key_file_text(kKey), kGoldenFile);
    page.answer_dialogs({target().string()});
    // The expected answer goes through the JSON dump too, so characters that need escaping in a
    // path compare equal.
    EXPECT_EQ(save(), nlohmann::json(target().string()).dump());
    EXPECT_EQ(file_text(target()), kGoldenFile);
    ASSERT_EQ(page.dialogs().size(), 1U);
    EXPECT_EQ(page.dialogs().front().event, "__save_dialog");
    EXPECT_EQ(
        page.dialogs().front().payload,
        (nlohmann::json{{"title", "Salva la recovery key"},
                        {"name", "velmora-recovery-key.txt"},
                        {"filter", {{"name", "File di testo"}, {"extensions", {"txt"}}}}}));

    // A file already there is replaced whole, by a shorter text too.
    page.answer_dialogs({target().string()});
    EXPECT_EQ(save(""), nlohmann::json(target().string()).dump());
    // Cutting the key's 71 characters leaves its line break in place: with an empty key the file
    // keeps the same number of lines.
    std::string empty_key(kGoldenFile);
    empty_key.erase(empty_key.find(kKey), kKey.size());
    EXPECT_EQ(file_text(target()), empty_key);
    // After two saves no file whose name starts with .velmora- may be left beside the target.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".velmora-")) << entry.path();
    }
}

TEST_F(RecoveryKeyFile, ACancelWritesNothingAndAFailedWriteAnswersTheSystemText) {
    // An empty optional is the dialog closed without a choice.
    page.answer_dialogs({std::nullopt});
    EXPECT_EQ(save(), "null");
    EXPECT_FALSE(std::filesystem::exists(target()));

    const auto closed = folder.path() / "chiusa";
    std::filesystem::create_directory(closed);
    // Made after the folder exists and kept to the end of the test, so the write and the check
    // that follows both meet the unchangeable folder. It also supplies the error text expected on
    // this system.
    const testing::UnchangeablePath frozen(closed);
    if (!frozen.made()) GTEST_SKIP() << "the folder cannot be made unchangeable here";
    page.answer_dialogs({(closed / "chiave.txt").string()});
    EXPECT_EQ(save(), failed(frozen.expected_error()));
    // Neither the target nor a partial file may be left by the failed write.
    EXPECT_TRUE(std::filesystem::is_empty(closed));
}

TEST_F(RecoveryKeyFile, TheKeyIsWipedFromTheFilesTextBeforeItIsFreed) {
    using storage::testing::FreedMemoryProbe;
    // Without the hook the probe could see no freed block, and a count of zero would prove
    // nothing.
    if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs a sanitizer's free hook";
    {
        const FreedMemoryProbe probe({kKey});
        std::string text = recovery_key_file_text(kKey);
        EXPECT_EQ(text, kGoldenFile);
        // The wipe has to come before the buffer is given back. Shrinking asks for that release
        // while the probe is still counting, instead of leaving it to the end of the scope, which
        // comes after the count.
        crypto::wipe_copy(text);
        text.shrink_to_fit();
        EXPECT_EQ(probe.blocks_found(), 0U) << "building the text";
    }
    // The write job frees the text on the pool's thread: the probe watches that one.
    boost::asio::thread_pool runtime(1);
    // A single thread, so the probe's creation, the write job and the count run on the same one.
    boost::asio::thread_pool blocking(1);
    // Posts a step and waits for it, which is why the step and the promise can be captured by
    // reference.
    const auto on_pool = [&](auto step) {
        std::promise<void> done;
        boost::asio::post(blocking, [&] {
            step();
            done.set_value();
        });
        done.get_future().get();
    };
    std::optional<FreedMemoryProbe> probe;
    on_pool([&] { probe.emplace(std::vector<std::string_view>{kKey}); });
    // Waits for the write to finish before the count is asked for. The text is a temporary moved
    // into the job, so no copy of it stays in the test.
    const auto written =
        boost::asio::co_spawn(
            runtime,
            write_text_file_job(blocking.get_executor(), target(), recovery_key_file_text(kKey)),
            boost::asio::use_future)
            .get();
    std::size_t found = 0;
    // The count is read before the reset that ends the probe. Both happen before the assertions,
    // so a failed ASSERT cannot leave the probe to be destroyed on the test's own thread.
    on_pool([&] {
        found = probe->blocks_found();
        probe.reset();
    });
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(file_text(target()), kGoldenFile);
    EXPECT_EQ(found, 0U) << "writing the file";
}

}  // namespace
}  // namespace velmora::commands::recovery_key_file_test
