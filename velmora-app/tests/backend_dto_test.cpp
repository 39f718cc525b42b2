/*
 * Passes JSON descriptions of a storage backend through read_backend_dto, then through
 * require_oauth_account together with a Session. The second call gives the finished BackendConfig
 * or an error text. S3 and WebDAV settings come from the JSON itself, while Dropbox, Google Drive
 * and OneDrive take their token from the session and fail when it has none. A second table fixes
 * the texts for input that the reader rejects.
 */
#include <gtest/gtest.h>

#include <velmora/app/backend_dto.hpp>

namespace velmora::app::backend_dto_test {
namespace {

using namespace storage::config;
using Json = nlohmann::json;

// The three tokens differ, so a config built from the wrong account's credential would not compare
// equal.
Session linked_session() {
    Session session;
    session.dropbox_credentials.emplace("rt-dropbox");
    session.gdrive_credentials.emplace("rt-gdrive");
    session.onedrive_credentials.emplace("rt-onedrive");
    return session;
}

// Builds the expected error: a marker, the message key, the provider parameter and the Italian
// text, parted by \x01. The literals break after \x01 where a hex digit follows (the e of "err",
// the C of "Collega"), since a hex escape takes in all the hex digits after it.
std::string link_first(const std::string& provider) {
    return "\x01I18N\x01"
           "err.oauth.collega_prima_disco\x01provider=" +
           provider +
           "\x01"
           "Collega prima l'account " +
           provider + ", poi crea il disco.";
}

TEST(RequireOauthAccountTest, EachKindWithAndWithoutItsCredential) {
    const S3 s3{"https://s3.example", "eu", "b", "AK", "SK"};
    const WebDav dav{"https://dav.example/d", "u", ""};
    struct Case {
        Json dto;
        storage::BackendConfig linked;
        std::optional<std::string> unlinked_error;  // none: the same result without links
    };
    // Two JSON forms are accepted: an object with a "kind" key, and an array with the kind first
    // and the fields after it in order. Json::array is spelled out because a braced list of pairs
    // that start with a string becomes an object. The extra "endpoint" of the Dropbox case must
    // have no effect.
    const Case cases[] = {
        {{{"kind", "s3"},
          {"endpoint", "https://s3.example"},
          {"region", "eu"},
          {"bucket", "b"},
          {"access", "AK"},
          {"secret", "SK"}},
         s3,
         std::nullopt},
        {Json::array({"webdav", "https://dav.example/d", "u", ""}), dav, std::nullopt},
        {{{"kind", "dropbox"}, {"endpoint", "ignored"}},
         Dropbox{"rt-dropbox"},
         link_first("Dropbox")},
        {{{"kind", "gdrive"}}, Gdrive{"rt-gdrive"}, link_first("Google Drive")},
        {Json::array({"onedrive"}), OneDrive{"rt-onedrive"}, link_first("OneDrive")},
    };
    const Session linked = linked_session();
    const Session unlinked;
    for (const Case& c : cases) {
        const auto dto = read_backend_dto(c.dto);
        ASSERT_TRUE(dto) << dto.error();
        EXPECT_EQ(require_oauth_account(*dto, linked), c.linked) << c.dto.dump();
        const auto without = require_oauth_account(*dto, unlinked);
        if (c.unlinked_error) {
            EXPECT_EQ(without, std::unexpected(*c.unlinked_error)) << c.dto.dump();
        } else {
            EXPECT_EQ(without, c.linked) << c.dto.dump();
        }
    }
    // The session still holds its token after the calls, so building a config does not use it up.
    EXPECT_EQ(linked.dropbox_credentials->view(), "rt-dropbox");
}

TEST(BackendDtoReaderTest, TheKindIsReadStrictlyAndFieldsAreRequiredStrings) {
    const std::string variants = "expected one of `s3`, `webdav`, `dropbox`, `gdrive`, `onedrive`";
    // Kinds match exactly: neither another case nor a trailing space is forgiven. The two length
    // errors count differently: ["s3","a","b"] reports 2 because the kind is left out of the
    // count, while ["gdrive","x"] reports 2 with the kind included.
    const std::pair<Json, std::string> cases[] = {
        {{{"kind", "S3"}}, "unknown variant `S3`, " + variants},
        {{{"kind", "dropbox "}}, "unknown variant `dropbox `, " + variants},
        {Json::array({"WebDAV"}), "unknown variant `WebDAV`, " + variants},
        {{{"endpoint", "x"}}, "missing field `kind`"},
        {nullptr, "invalid type: null, expected internally tagged enum BackendDto"},
        {"s3", "invalid type: string, expected internally tagged enum BackendDto"},
        {{{"kind", "webdav"}, {"base_url", "u"}, {"username", "n"}}, "missing field `password`"},
        {{{"kind", "webdav"}, {"base_url", "u"}, {"username", 5}, {"password", ""}},
         "invalid type: integer, expected a string"},
        {Json::array({"s3", "a", "b"}),
         "invalid length 2, expected struct variant BackendDto::S3 with 5 elements"},
        {Json::array({"gdrive", "x"}), "invalid length 2, expected fewer elements in array"},
    };
    for (const auto& [value, message] : cases) {
        EXPECT_EQ(read_backend_dto(value), std::unexpected(message)) << value.dump();
    }
}

}  // namespace
}  // namespace velmora::app::backend_dto_test
