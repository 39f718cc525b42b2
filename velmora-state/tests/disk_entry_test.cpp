/*
 * Checks which lists of back ends make disk_entry_is_byo true. One S3, WebDAV, Dropbox, Google
 * Drive or OneDrive back end is enough, while Local and Server do not count, whether alone or
 * together, and an empty list gives false.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/state/disk_entry.hpp>

namespace velmora::state::disk_entry_test {
namespace {

namespace config = storage::config;

TEST(DiskEntryTest, ByoWhenSomeBackEndIsAnAccountOfTheUsersOwn) {
    struct Case {
        std::string name;
        std::vector<storage::BackendConfig> backends;
        bool byo;
    };
    // The mixed rows put the deciding back end second, so looking only at the first would fail
    // them.
    const std::vector<Case> cases = {
        {"no back end", {}, false},
        {"local store", {config::Local{}}, false},
        {"account service", {config::Server{}}, false},
        {"local and service", {config::Local{}, config::Server{}}, false},
        {"S3", {config::S3{}}, true},
        {"WebDAV", {config::WebDav{}}, true},
        {"Dropbox", {config::Dropbox{}}, true},
        {"Google Drive after local", {config::Local{}, config::Gdrive{}}, true},
        {"OneDrive after service", {config::Server{}, config::OneDrive{}}, true},
    };
    for (const Case& c : cases) {
        DiskEntry entry;
        entry.backends = c.backends;
        EXPECT_EQ(disk_entry_is_byo(entry), c.byo) << c.name;
    }
}

}  // namespace
}  // namespace velmora::state::disk_entry_test
