#include "s3_object_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <velmora/storage/object_key.hpp>

namespace velmora::s3::s3_object_key_test {
namespace {

using namespace std::string_literals;

TEST(RefuseObjectKeyTest, AcceptsTheKeysTheStoreWrites) {
    for (const std::string_view key : {"catalog", "disks/d1/obj/ab12", "disks/d 1/città ☃", "a/",
                                       "..a/b..", ".hidden", "x/.../y", "a~b+c=d&e;f"}) {
        EXPECT_EQ(refuse_object_key(key), std::nullopt) << key;
    }
}

TEST(RefuseObjectKeyTest, RefusesKeysThatCouldNameAnotherObjectOrTheBucket) {
    for (const std::string& key :
         {""s, "."s, ".."s, "../catalog"s, "disks/../catalog"s, "disks/.."s, "./a"s, "a/./b"s,
          "a?b"s, "a#b"s, "a\nb"s, "a\rb"s, "a\0b"s, "a\x7f"s, "\tkey"s}) {
        const std::optional<storage::StorageError> refused = refuse_object_key(key);
        ASSERT_TRUE(refused) << storage::quote_key(key);
        EXPECT_TRUE(refused->message().starts_with("backend: chiave non valida per S3: \""));
    }
}

}  // namespace
}  // namespace velmora::s3::s3_object_key_test
