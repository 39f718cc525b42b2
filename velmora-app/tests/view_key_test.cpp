/*
 * Checks how a view's kind and space combine into the first half of its key, with the disk name
 * kept as the second, and that such keys are told apart from those of a disk's own mount.
 */
#include <gtest/gtest.h>

#include <velmora/app/view_key.hpp>

namespace velmora::app::view_key_test {
namespace {

TEST(ViewKeyTest, AViewIsKeyedByItsKindAndTheCanonicalSpace) {
    // A space other than exactly "cloud" falls back to "local": "x" does, and so does "Cloud",
    // because case counts. A finished key given as the space gains no second prefix.
    const std::pair<DiskKey, DiskKey> cases[] = {
        {view_key(ViewKind::snapshot, "local", "Disco"), {"snap-view:local", "Disco"}},
        {view_key(ViewKind::snapshot, "x", "Disco"), {"snap-view:local", "Disco"}},
        {view_key(ViewKind::snapshot, "snap-view:local", "Disco"), {"snap-view:local", "Disco"}},
        {view_key(ViewKind::snapshot, "cloud", "Disco"), {"snap-view:cloud", "Disco"}},
        {view_key(ViewKind::cloud_version, "cloud", "Disco"), {"cloud-view:cloud", "Disco"}},
        {view_key(ViewKind::cloud_version, "Cloud", "Disco"), {"cloud-view:local", "Disco"}},
    };
    for (const auto& [made, expected] : cases) EXPECT_EQ(made, expected) << expected.first;
}

TEST(ViewKeyTest, OnlyTheCanonicalSpacesAreADisksOwnMount) {
    EXPECT_FALSE(is_view_key({"local", "Disco"}));
    EXPECT_FALSE(is_view_key({"cloud", "Disco"}));
    EXPECT_TRUE(is_view_key(view_key(ViewKind::snapshot, "local", "Disco")));
    EXPECT_TRUE(is_view_key(view_key(ViewKind::cloud_version, "cloud", "Disco")));
}

}  // namespace
}  // namespace velmora::app::view_key_test
