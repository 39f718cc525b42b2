#include "multistatus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::webdav::multistatus_test {
namespace {

constexpr std::string_view kBaseUrl = "https://dav.example.it/dav/";
constexpr std::string_view kBasePath = "/dav/";

std::string response(std::string_view href, bool collection, std::string_view prefix = "d") {
    const std::string p(prefix.empty() ? "" : std::string(prefix) + ":");
    return "<" + p + "response><" + p + "href>" + std::string(href) + "</" + p + "href><" + p +
           "propstat><" + p + "prop><" + p + "resourcetype>" +
           (collection ? "<" + p + "collection/>" : "") + "</" + p + "resourcetype></" + p +
           "prop><" + p + "status>HTTP/1.1 200 OK</" + p + "status></" + p + "propstat></" + p +
           "response>";
}

std::string multistatus(const std::string& responses) {
    return R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)" + responses +
           "</d:multistatus>";
}

std::vector<DavEntry> entries(std::string_view text) {
    return read_multistatus(text, kBaseUrl, kBasePath).entries;
}

TEST(ReadMultistatus, GivesMembersBelowTheBaseInDocumentOrder) {
    const std::string text = multistatus(response("/dav/a/", true) + response("/dav/a/b", false) +
                                         response("https://dav.example.it/dav/a/c/", true) +
                                         response("/other/a", false) + response("/dav/", true) +
                                         "<d:response><d:propstat/></d:response>");
    const Multistatus read = read_multistatus(text, kBaseUrl, kBasePath);
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.entries, (std::vector<DavEntry>{{"a", true}, {"a/b", false}, {"a/c", true}}));
}

TEST(ReadMultistatus, ReadsAnyPrefixAndBothFormsOfCollection) {
    const std::string text =
        R"(<multistatus xmlns="DAV:">)" + response("/dav/x", true, "") + "</multistatus>";
    EXPECT_EQ(entries(text), (std::vector<DavEntry>{{"x", true}}));

    const std::string other_prefix =
        R"(<D:multistatus xmlns:D="DAV:" xmlns:lp1="DAV:"><D:response><D:href>/dav/y</D:href>)"
        R"(<D:propstat><D:prop><lp1:resourcetype><D:collection></D:collection></lp1:resourcetype>)"
        R"(</D:prop></D:propstat></D:response></D:multistatus>)";
    EXPECT_EQ(entries(other_prefix), (std::vector<DavEntry>{{"y", true}}));
}

TEST(ReadMultistatus, DecodesEntitiesBeforeEscapes) {
    const std::string text = multistatus(response("/dav/a&amp;b/%41%2fc%20%C3%A8", false) +
                                         response("  /dav/spaced  ", false));
    EXPECT_EQ(entries(text), (std::vector<DavEntry>{{"a&b/A/c è", false}, {"spaced", false}}));
}

TEST(ReadMultistatus, ADamagedAnswerKeepsTheWholeResponsesAndSaysSo) {
    const std::string whole = multistatus(response("/dav/1", false) + response("/dav/2", false) +
                                          response("/dav/3", false));
    const std::size_t third = whole.find("<d:response><d:href>/dav/3");
    const std::size_t second_end = whole.find("</d:response>", whole.find("/dav/2")) +
                                   std::string_view("</d:response>").size();
    for (const std::size_t cut : {third + 30, third + 5, second_end}) {
        const Multistatus read = read_multistatus(whole.substr(0, cut), kBaseUrl, kBasePath);
        EXPECT_FALSE(read.complete) << cut;
        EXPECT_EQ(read.entries, (std::vector<DavEntry>{{"1", false}, {"2", false}})) << cut;
    }
    const Multistatus mismatched = read_multistatus(
        "<d:multistatus xmlns:d=\"DAV:\">" + response("/dav/1", false) + "</d:other>", kBaseUrl,
        kBasePath);
    EXPECT_FALSE(mismatched.complete);
    EXPECT_EQ(mismatched.entries, (std::vector<DavEntry>{{"1", false}}));
    EXPECT_FALSE(read_multistatus("", kBaseUrl, kBasePath).complete);
    EXPECT_TRUE(read_multistatus("not xml at all", kBaseUrl, kBasePath).entries.empty());
}

TEST(HrefToKey, StripsTheBaseAndRefusesWhatLiesOutside) {
    const struct {
        std::string_view href;
        std::optional<std::string> key;
    } cases[] = {
        {"/dav/a/b", "a/b"},
        {"/dav/a/b/", "a/b"},
        {"https://dav.example.it/dav/a/b", "a/b"},
        {"/dav/", std::nullopt},
        {"/dav", std::nullopt},
        {"https://dav.example.it/dav/", std::nullopt},
        {"/other/a", std::nullopt},
        {"/dav/%ff", "\uFFFD"},
        {"/dav/100%", "100%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(href_to_key(c.href, kBaseUrl, kBasePath), c.key) << c.href;
    }
}

// Servers send hrefs encoded; a base address typed with escapes must still match them.
TEST(HrefToKey, MatchesABaseThatHoldsEscapes) {
    const std::string_view base_url = "https://h/files/Mario%20Rossi/";
    const std::string_view base_path = "/files/Mario%20Rossi/";
    EXPECT_EQ(href_to_key("/files/Mario%20Rossi/disks/x", base_url, base_path), "disks/x");
    EXPECT_EQ(href_to_key("https://h/files/Mario%20Rossi/y", base_url, base_path), "y");
}

}  // namespace
}  // namespace velmora::webdav::multistatus_test
