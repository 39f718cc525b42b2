/*
 * Checks how the mount root is chosen from two environment variables and a data folder, and how a
 * drive name becomes a folder beneath that root. A scoped guard sets both variables for each row
 * and then puts back what was there, so no row sees another's settings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::winfsp::mount_root_test {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied out first, because setenv may invalidate the text getenv points
        // to.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(MountRoot, PrefersTheVariableThenTheRuntimeFolderThenTheDataFolder) {
    struct Case {
        const char* mount_root;
        const char* runtime;
        std::filesystem::path expected;
    };
    // A relative root counts as unset, and so does an empty text: two empty variables give
    // /data/drives, just as two missing ones do.
    const Case cases[] = {
        {"/srv/drives", "/run/user/1000", "/srv/drives"},
        {nullptr, "/run/user/1000", "/run/user/1000/velmora-drives"},
        {"relative", "/run/user/1000", "/run/user/1000/velmora-drives"},
        {"", "", "/data/drives"},
        {nullptr, nullptr, "/data/drives"},
    };
    for (const Case& c : cases) {
        ScopedVariable root("VELMORA_MOUNT_ROOT", c.mount_root);
        ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(mount_root("/data"), c.expected) << c.expected;
    }
}

TEST(MountRoot, ADriveLetterIsAFolderUnderTheRoot) {
    EXPECT_EQ(drive_folder("/m", u"X:"), std::filesystem::path("/m/X"));
    EXPECT_EQ(drive_folder("/m", u"x:"), std::filesystem::path("/m/X"));
    // A letter and a colon must be the whole name, so paths such as /etc get no folder.
    for (const std::u16string_view bad : {u"", u"X", u"X:\\", u"XY:", u"1:", u"/etc", u"..:"}) {
        EXPECT_EQ(drive_folder("/m", bad), std::nullopt);
    }
}

}  // namespace
}  // namespace velmora::winfsp::mount_root_test
