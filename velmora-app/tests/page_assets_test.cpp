/*
 * Serves the app's page assets from a real bridge server and compares what arrives with the files
 * they come from. The fixture builds the app context, starts the server with its policy and
 * assets, and sends each request as raw HTTP text; the answer is then split into status, policy
 * and body. The policy test hashes the served scripts, so assets and policy must agree with each
 * other.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <iterator>
#include <velmora/app/app_context.hpp>
#include <velmora/commands/service/base64.hpp>
#include <velmora/crypto/message_digests.hpp>
#include <velmora/desktop/bridge_server.hpp>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::app::page_assets_test {
namespace {

using desktop::testing::raw_exchange;
using desktop::testing::status_line;

// Where each served key's source lies: dist/, or the build tree for the generated icon table and
// the program built from the page's modules.
std::filesystem::path source_of(const std::string& key) {
    // The leading slash is cut from other keys because appending an absolute path would replace
    // the dist folder instead of extending it.
    if (key == "/icone.js") return VELMORA_ICONS_JS;
    if (key == "/app.js") return VELMORA_APP_JS;
    return std::filesystem::path(VELMORA_DIST_DIR) / key.substr(1);
}

std::string file_text(const std::filesystem::path& path) {
    // Binary mode keeps the bytes unchanged. A file that cannot be opened reads as empty, which
    // the caller must check.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Served {
    std::string status;
    std::string policy;
    std::string body;
};

Served split(const std::string& answer) {
    Served served{status_line(answer), "", ""};
    // The body starts 4 characters past the blank line's start, the length of the separator. The
    // policy counts only when found before that point, so the same words in a body are ignored.
    const auto end = answer.find("\r\n\r\n");
    if (end != std::string::npos) served.body = answer.substr(end + 4);
    constexpr std::string_view kPolicy = "Content-Security-Policy: ";
    const auto at = answer.find(kPolicy);
    if (at != std::string::npos && at < end) {
        const auto from = at + kPolicy.size();
        served.policy = answer.substr(from, answer.find("\r\n", from) - from);
    }
    return served;
}

// Builds a policy hash source: the base64 of the raw digest bytes, not of its hex text, inside
// single quotes.
std::string script_source(const std::string& bytes) {
    const auto digest =
        crypto::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return "'sha256-" + commands::base64_encode(digest) + "'";
}

class PageAssetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto context = build_context();
        ASSERT_TRUE(context) << context.error();
        auto started = desktop::BridgeServer::start(
            pool_.get_executor(),
            {std::string(64, 'a'), context->content_security_policy, context->assets}, {});
        ASSERT_TRUE(started);
        server_ = std::move(*started);
    }
    void TearDown() override {
        // The server is null when SetUp stopped early. It is stopped before the join, which waits
        // for the pool's outstanding work.
        if (server_) server_->stop();
        pool_.join();
    }

    Served get(const std::string& path) {
        const std::string port = std::to_string(server_->port());
        return split(raw_exchange(server_->port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                       port + "\r\nConnection: close\r\n\r\n"));
    }

    boost::asio::thread_pool pool_{1};
    std::unique_ptr<desktop::BridgeServer> server_;
};

const char* const kKeys[] = {"/index.html", "/style.css",    "/tema-iniziale.js",
                             "/i18n.js",    "/icone.js",     "/confronto.js",
                             "/app.js",     "/velmora.png"};

TEST_F(PageAssetsTest, EachKeyServesItsSourceBytes) {
    for (const std::string key : kKeys) {
        const Served served = get(key);
        EXPECT_EQ(served.status, "HTTP/1.1 200 OK") << key;
        std::string expected = file_text(source_of(key));
        ASSERT_FALSE(expected.empty()) << key;
        // The index differs from its source by one inserted tag; 6 is the length of the head tag
        // it follows.
        if (key == "/index.html") {
            // The framework's page-API script comes first in the head.
            expected.insert(
                expected.find("<head>") + 6,
                std::string("<script src=\"") + desktop::kPageApiScriptPath + "\"></script>");
        }
        EXPECT_EQ(served.body, expected) << key;
    }
    EXPECT_EQ(get("/").body, get("/index.html").body);
}

TEST_F(PageAssetsTest, PathsOutsideTheEightKeysFindNothing) {
    // Near misses of served keys: a source folder, a compressed variant, a shortened extension, an
    // extra segment.
    for (const char* path : {"/dist/app.js", "/icons/velmora.png", "/icon.ico", "/app.js.br",
                             "/index.htm", "/style.css/x", "/favicon.ico"}) {
        EXPECT_EQ(get(path).status, "HTTP/1.1 404 Not Found") << path;
    }
}

TEST_F(PageAssetsTest, ThePolicyCarriesTheHashesOfTheServedScriptsAndTheBridge) {
    std::string hashes;
    // The order must match the policy's, because the whole text is compared.
    for (const char* script : {"/app.js", "/confronto.js", "/i18n.js", "/icone.js",
                               "/tema-iniziale.js"}) {
        hashes += " " + script_source(get(script).body);
    }
    const std::string expected =
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "script-src 'self'" +
        hashes +
        "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'"
        "; connect-src 'self' ws://127.0.0.1:" +
        std::to_string(server_->port());
    for (const std::string key : kKeys) EXPECT_EQ(get(key).policy, expected) << key;
    // 167 is the length of the expected text without the script hashes and the connect-src part,
    // which depends on the server's port.
    EXPECT_EQ(std::string_view(kContentSecurityPolicy).size(), 167U);
}

}  // namespace
}  // namespace velmora::app::page_assets_test
