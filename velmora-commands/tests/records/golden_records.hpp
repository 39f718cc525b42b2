#pragma once
// The records' tests: a record's value beside the exact text it must be sent as.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <velmora/commands/records/json_text.hpp>

namespace velmora::commands::testing {

struct Golden {
    const char* record;
    nlohmann::ordered_json value;
    std::string text;
};

inline void expect_texts(const std::vector<Golden>& cases) {
    for (const Golden& c : cases) EXPECT_EQ(record_text(c.value), c.text) << c.record;
}

}  // namespace velmora::commands::testing
