#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::storage::storage_diag_sink_test {
namespace {

void print_to_stderr(std::string_view prefix, std::string_view line) {
    std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
                 static_cast<int>(line.size()), line.data());
}

// The slot is process-wide and set once, so this runs in a fresh process of its own.
TEST(StorageDiagSinkDeathTest, IsSetOnceAndSilentWhileUnset) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            diag_sink_emit("prima");
            set_storage_diag_sink({});
            set_storage_diag_sink([](std::string_view line) { print_to_stderr("uno: ", line); });
            set_storage_diag_sink([](std::string_view line) { print_to_stderr("due: ", line); });
            diag_sink_emit("riga");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^uno: riga\n$");
}

}  // namespace
}  // namespace velmora::storage::storage_diag_sink_test
