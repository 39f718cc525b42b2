#pragma once
// Sends the mount's trace lines to a fresh log for one test (LOCALAPPDATA in a temporary
// folder, optional lines switched off unless the test switches them on) and reads it back.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <velmora/storage/testing/temp_folder.hpp>

#include <velmora/storage/testing/scoped_env.hpp>

namespace velmora::mount::testing {

class ScopedLog {
  public:
    ScopedLog() {
        env_.set("LOCALAPPDATA", folder_.path().string());
        env_.set("VELMORA_DIAG_FILE", (folder_.path() / "elsewhere.log").string());
        env_.set("VELMORA_DBG_LOG", "off");
    }

    void switch_optional_lines(bool on) { env_.set("VELMORA_DBG_LOG", on ? "1" : "off"); }
    [[nodiscard]] storage::testing::ScopedEnv& env() { return env_; }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

    [[nodiscard]] std::string text() const {
        std::ifstream file(folder_.path() / "Velmora" / "velmora-diag.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

  private:
    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
};

}  // namespace velmora::mount::testing
