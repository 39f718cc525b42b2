/*
 * Checks what a running app serves over plain HTTP, how a brotli stream is unpacked, and how a
 * port is remembered from one run to the next. The HTTP tests start an app, send a request as raw
 * text and split the answer into status line and body. The decompression test calls its function
 * directly, with no app running. The port tests share a fixture whose temporary folder holds the
 * port file, and hand its path to the runs that should keep their port.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <velmora/desktop/port_file.hpp>
#include <velmora/desktop/testing/running_app.hpp>

#include "brotli_stream.hpp"

namespace velmora::desktop::asset_serving_test {
namespace {

using testing::raw_exchange;
using testing::RunningApp;
using testing::status_line;

std::string get(std::uint16_t port, const std::string& path) {
    // Connection: close asks for the connection to end after this one answer, so everything after
    // the head is body.
    return raw_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

std::string body_of(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    // The 4 skips the \r\n\r\n itself; an answer without it gives an empty body.
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST(AssetServingTest, AssetsAreServedDecompressedAndThePageApiComesFirstInTheHead) {
    RunningApp run{Builder()};
    EXPECT_EQ(body_of(get(run.port(), "/app.js")), "1;");
    const std::string page = body_of(get(run.port(), "/index.html"));
    // The script tag must come straight after the opening head tag, so that the page API is loaded
    // before any script the page brings.
    EXPECT_EQ(page, std::string("<html><head><script src=\"") + kPageApiScriptPath +
                        "\"></script><title>t</title></head><p>pagina</p></html>");
    const std::string script = get(run.port(), kPageApiScriptPath);
    EXPECT_EQ(status_line(script), "HTTP/1.1 200 OK");
    EXPECT_NE(script.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_NE(body_of(script).find("window.velmora"), std::string::npos);
}

TEST(AssetServingTest, OnlyTheAssetsKeysAndThePageApiAreServed) {
    RunningApp run{Builder()};
    // Near misses such as a trailing slash, other letter case or a doubled slash: keys must match
    // exactly, with no normalising.
    for (const char* path : {"/index", "/app.js/", "/APP.JS", "/icons/velmora.png", "/..",
                             "/__desktop.js.map", "//app.js"}) {
        EXPECT_EQ(status_line(get(run.port(), path)), "HTTP/1.1 404 Not Found") << path;
    }
}

TEST(AssetServingTest, OnlyACompleteStreamDecompresses) {
    const std::string text(100000, 'v');
    const std::string stream = testing::brotli_compressed(text);
    EXPECT_EQ(brotli_decompressed(stream), text);
    // Compressing an empty text still gives a stream with bytes in it, unlike the "empty" case
    // below, which has none and must fail.
    EXPECT_EQ(brotli_decompressed(testing::brotli_compressed("")), "");
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case cases[] = {
        {"cut short", stream.substr(0, stream.size() - 1)},
        {"bytes after its end", stream + "x"},
        {"no stream", "not brotli at all"},
        {"empty", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(brotli_decompressed(c.stream), std::nullopt) << c.name;
}

class PortFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-port-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, so it needs a mutable buffer.
        folder_ = ::mkdtemp(pattern.data());
        file_ = folder_ / kPortFileName;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    [[nodiscard]] RunOptions options() const {
        RunOptions options;
        options.port_file = file_;
        return options;
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;  // in folder_, set with it
};

TEST_F(PortFileTest, ALaterRunServesAtThePortTheFirstOneKept) {
    // Declared outside the block, which ends the first run and frees its port before the second
    // run asks for it.
    std::uint16_t first = 0;
    {
        RunningApp run{Builder(), {}, options()};
        first = run.port();
    }
    EXPECT_EQ(read_port_file(file_), first);
    RunningApp again{Builder(), {}, options()};
    EXPECT_EQ(again.port(), first);
    EXPECT_EQ(read_port_file(file_), first);
}

TEST_F(PortFileTest, AKeptPortThatIsTakenGivesAnotherOneWhichIsKept) {
    RunningApp holder{Builder()};
    // The file names a port the holder is listening on, so the run cannot bind it and must replace
    // the kept value.
    ASSERT_TRUE(write_port_file(file_, holder.port()));
    RunningApp run{Builder(), {}, options()};
    EXPECT_NE(run.port(), holder.port());
    EXPECT_EQ(read_port_file(file_), run.port());
}

TEST_F(PortFileTest, OnlyADecimalPortOnItsLineIsRead) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // 65535 is the highest port and needs no newline; 65536 does not fit 16 bits. Stray characters
    // spoil the whole text: "12ab" is not read as 12.
    const Case cases[] = {
        {"8123\n", 8123},          {"65535", 65535},       {"0\n", std::nullopt},
        {"65536\n", std::nullopt}, {"", std::nullopt},     {"12ab\n", std::nullopt},
        {" 80\n", std::nullopt},   {"-1\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of the statement, so the text is written before
        // the file is read.
        std::ofstream(file_, std::ios::trunc) << c.text;
        EXPECT_EQ(read_port_file(file_), c.port) << c.text;
    }
    std::filesystem::remove(file_);
    EXPECT_EQ(read_port_file(file_), std::nullopt);
}

}  // namespace
}  // namespace velmora::desktop::asset_serving_test
