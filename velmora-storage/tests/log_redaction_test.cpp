#include <gtest/gtest.h>

#include <velmora/storage/log_redaction.hpp>

namespace velmora::storage::log_redaction_test {
namespace {

TEST(LogRedactionTest, UrlsLoseCredentialsAndQueries) {
    const struct {
        std::string_view text;
        std::string_view logged;
    } cases[] = {
        {"webdav:https://mario:segreto@dav.example.com/remote.php/dav?token=abc",
         "webdav:https://dav.example.com/remote.php/dav"},
        {"s3:https://s3.example.com/bucket?X-Amz-Signature=ff&X-Amz-Credential=k",
         "s3:https://s3.example.com/bucket"},
        {"https://mario@host/a@b", "https://host/a@b"},
        {"https://u:p@host?k=v#frammento", "https://host"},
        {"https://host/path#frammento", "https://host/path#frammento"},
        {"frag0: backend «webdav:https://u:p@h/x?y=1» non registrato | frag1: backend: "
         "errore su http://a:b@c/d?e=f (timeout)",
         "frag0: backend «webdav:https://h/x» non registrato | frag1: backend: errore su "
         "http://c/d (timeout)"},
        {"gdrive:byo", "gdrive:byo"},
        {"backend: connessione rifiutata", "backend: connessione rifiutata"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_for_log(c.text), c.logged) << c.text;
    }
}

}  // namespace
}  // namespace velmora::storage::log_redaction_test
