/*
 * Checks the record that keeps a device secret for an account, sealed under the user's key. Saving
 * reports no failure to its caller: a failed write appears in the log, and the next load finds
 * nothing. Loading treats a record that is absent, damaged or sealed under another key alike, as
 * no secret. The tests go through save, load and forget on real files, and change the sealed bytes
 * directly to produce the damaged records.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/testing/freed_memory_probe.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::app::trusted_device_test {
namespace {

constexpr std::string_view kAccount = "ada@example.com";

// Keys that differ in their fill differ in each byte: 7 is the user's key here and 8 a foreign
// one.
std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> key{};
    key.fill(fill);
    return key;
}

class TrustedDeviceTest : public ::testing::Test {
  protected:
    TrustedDeviceTest() {
        env_.set("LOCALAPPDATA", folder_.path().string());
        env_.set("VELMORA_DIAG_FILE", log_path().string());
    }

    std::filesystem::path log_path() const { return folder_.path() / "diag.log"; }

    // A log that was never created reads as empty text, which is how the tests see that nothing
    // was reported.
    std::string log_text() const {
        std::ifstream file(log_path(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    const std::array<std::uint8_t, 32> user_key_ = key_of(7);
};

TEST_F(TrustedDeviceTest, TheSecretRoundTripsIsReplacedAndForgotten) {
    EXPECT_EQ(load_trusted_device(kAccount, user_key_), std::nullopt);

    save_trusted_device(kAccount, user_key_, "segreto-1 è");
    EXPECT_EQ(trusted_device_path(kAccount), cloud_cache_dir(kAccount) / "dispositivo-fidato");
    EXPECT_EQ(load_trusted_device(kAccount, user_key_), "segreto-1 è");
    // The same key with another account finds nothing, as the record belongs to the account it was
    // saved for.
    EXPECT_EQ(load_trusted_device("other@example.com", user_key_), std::nullopt);

    save_trusted_device(kAccount, user_key_, "segreto-2");
    EXPECT_EQ(load_trusted_device(kAccount, user_key_), "segreto-2");
    // The mask keeps just the ordinary permission bits. What remains must be 0700, so the group
    // and others have no access to the folder.
    EXPECT_EQ(std::filesystem::status(cloud_cache_dir(kAccount)).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    forget_trusted_device(kAccount);
    EXPECT_EQ(load_trusted_device(kAccount, user_key_), std::nullopt);
    // Forgetting a record that is already gone must be quiet: the log is still empty afterwards.
    forget_trusted_device(kAccount);
    EXPECT_EQ(log_text(), "");
}

TEST_F(TrustedDeviceTest, ARecordUnderAnotherKeyOrDamagedCountsAsAbsent) {
    save_trusted_device(kAccount, key_of(8), "segreto");
    EXPECT_EQ(load_trusted_device(kAccount, user_key_), std::nullopt);

    save_trusted_device(kAccount, user_key_, "segreto");
    // One good record is the source of the damaged ones, so each case differs from it in one
    // respect only.
    const std::vector<std::uint8_t> sealed = *storage::read_file(trusted_device_path(kAccount));
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } damaged[] = {
        {"empty", {}},
        {"header only", {sealed.begin(), sealed.begin() + 6}},
        {"truncated", {sealed.begin(), sealed.end() - 1}},
        {"flipped last byte",
         [&] {
             auto bytes = sealed;
             bytes.back() ^= 1;
             return bytes;
         }()},
        {"flipped magic",
         [&] {
             auto bytes = sealed;
             bytes[0] ^= 1;
             return bytes;
         }()},
    };
    for (const auto& c : damaged) {
        // write_file's result is false when the write succeeded. Without this check a failed write
        // could leave the previous case's bytes and test them twice.
        ASSERT_FALSE(storage::write_file(trusted_device_path(kAccount), c.bytes)) << c.what;
        EXPECT_EQ(load_trusted_device(kAccount, user_key_), std::nullopt) << c.what;
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(TrustedDeviceTest, OpeningTheRecordLeavesNoCopyOfTheSecretInFreedMemory) {
    if (!storage::testing::FreedMemoryProbe::available()) {
        GTEST_SKIP() << "needs a sanitizer's free hook";
    }
    const std::string text = "segreto-3b8e1f6a9c2d4e7f0a5b8c1d3e6f9a2b";
    // The literal is split because a hex escape takes in the hex digits that follow, and "3b8e"
    // would become part of it. The byte 0xff can't occur in UTF-8, so this secret is not valid
    // text.
    const std::string not_text =
        "segreto-\xff"
        "3b8e1f6a9c2d4e7f0a5b8c1d3e6f9a2b";
    for (const std::string& secret : {text, not_text}) {
        // Saved before the probe exists, so that memory freed by saving doesn't count against
        // loading.
        save_trusted_device(kAccount, user_key_, secret);
        const storage::testing::FreedMemoryProbe probe({secret});
        std::optional<std::string> loaded = load_trusted_device(kAccount, user_key_);
        // The second secret is refused only after it has been opened, so that path has a plain
        // copy to wipe as well.
        EXPECT_EQ(loaded.has_value(), secret == text);
        // The returned copy belongs to the caller, who has to wipe it.
        if (loaded) crypto::wipe_copy(*loaded);
        EXPECT_EQ(probe.blocks_found(), 0U) << (secret == text ? "text" : "not text");
    }
}

TEST_F(TrustedDeviceTest, AFailedWriteIsLoggedAndLeavesNoTemporaryFile) {
    // A folder with something in it at the record's path makes the write fail, since a file can't
    // take its place.
    std::filesystem::create_directories(trusted_device_path(kAccount) / "occupied");

    save_trusted_device(kAccount, user_key_, "segreto");

    const std::string log = log_text();
    EXPECT_TRUE(log.starts_with("[timing] mfa.segreto_dispositivo: salvataggio fallito (")) << log;
    EXPECT_TRUE(log.ends_with(")\n")) << log;
    // Longer than the same line with empty parentheses, so some reason was given. Its wording is
    // left open.
    EXPECT_GT(
        log.size(),
        std::string_view("[timing] mfa.segreto_dispositivo: salvataggio fallito ()\n").size());
    EXPECT_EQ(load_trusted_device(kAccount, user_key_), std::nullopt);
    // The one entry is the folder created above; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cloud_cache_dir(kAccount)),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace velmora::app::trusted_device_test
