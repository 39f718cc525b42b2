#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "repair_space.hpp"

namespace velmora::commands::logged_page_values_test {
namespace {

using testing::noise;

// What a value from the page would plant after its line feed, were it written as it came.
const std::string kPlanted = "[timing] riga piantata";

class LoggedPageValuesTest : public testing::RepairSpaceTest {
  protected:
    [[nodiscard]] std::vector<std::string> all_log_lines() const {
        std::ifstream log(log_path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }
};

// Each command that writes a name or key from the page into the diagnostic log, given one that
// holds a line feed: its own line carries the value on one line, and no line begins with what
// followed the line feed.
TEST_F(LoggedPageValuesTest, ALineFeedInANameOrKeyPlantsNoLine) {
    const std::string forged = "x\n" + kPlanted;
    struct Case {
        const char* command;
        std::function<nlohmann::json()> arguments;  // makes what the command needs first
        std::string line;
    };
    const Case cases[] = {
        {"convert_disk_format",
         [&] {
             (void)disk_with("Sano" + forged, {});
             return nlohmann::json{{"name", "Sano" + forged}, {"space", "local"}};
         },
         "[timing] formato.convertito name=Sanox " + kPlanted + " space=local"},
        {"rimuovi_orfani",
         [&] {
             (void)disk_with("Uno", {{"/a", noise(1)}});
             return nlohmann::json{
                 {"name", "Uno"}, {"space", "local"}, {"chiavi", {"chiave" + forged}}};
         },
         "[timing] scrub: chiave rifiutata chiavex " + kPlanted},
    };
    for (const Case& c : cases) {
        const nlohmann::json arguments = c.arguments();
        const std::size_t before = all_log_lines().size();
        const testing::Answer answer = page.call(c.command, arguments);
        EXPECT_TRUE(answer.ok) << c.command << ": " << answer.text;
        const auto lines = all_log_lines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                             lines.end());
        EXPECT_EQ(std::count(added.begin(), added.end(), c.line), 1) << c.command;
        for (const std::string& line : added)
            EXPECT_FALSE(line.starts_with(kPlanted)) << c.command << " planted: " << line;
    }
}

}  // namespace
}  // namespace velmora::commands::logged_page_values_test
