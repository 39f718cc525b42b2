/*
 * Checks how read_dispositivi_resp turns a response body into a list of DispositivoInfo. A table
 * pairs each body with the list it must give, or with nullopt where the reader must fail, and one
 * loop runs through the table. A device may come as an object with named fields or as an array of
 * values in field order, and both forms must give equal records.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/device_records.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::device_records_test {
namespace {

// An array element may stop before `corrente` but not before `scade`: `["d2","Casa",5,null]` reads
// with `corrente` false, while `["d2","Casa",5]` fails. An object may leave out both. One bad
// element fails the whole body, even after a good one.
TEST(DeviceRecords, ReadsTheTrustedComputersOrRefusesTheWholeAnswer) {
    const DispositivoInfo studio{"d1", "PC-Studio", 100, 200, true};
    const struct {
        std::string_view body;
        std::optional<std::vector<DispositivoInfo>> dispositivi;
    } cases[] = {
        {R"({"dispositivi":[]})", std::vector<DispositivoInfo>{}},
        {R"({"dispositivi":[{"id":"d1","nome":"PC-Studio","creato":100,"scade":200,)"
         R"("corrente":true}]})",
         std::vector{studio}},
        {R"({"dispositivi":[["d1","PC-Studio",100,200,true]]})", std::vector{studio}},
        {R"({"dispositivi":[{"id":"d2","nome":"Casa","creato":5}]})",
         std::vector{DispositivoInfo{"d2", "Casa", 5, std::nullopt, false}}},
        {R"({"dispositivi":[{"id":"d2","nome":"Casa","creato":5,"scade":null}]})",
         std::vector{DispositivoInfo{"d2", "Casa", 5, std::nullopt, false}}},
        {R"({"dispositivi":[["d2","Casa",5,null]]})",
         std::vector{DispositivoInfo{"d2", "Casa", 5, std::nullopt, false}}},
        {R"({"dispositivi":[["d2","Casa",5]]})", std::nullopt},
        {R"({"dispositivi":[{"id":"d2","nome":"Casa"}]})", std::nullopt},
        {R"({"dispositivi":[["d1","PC-Studio",100,200,true],{"id":"d2","nome":"Casa"}]})",
         std::nullopt},
        {R"({"dispositivi":[{"id":"d2","nome":"Casa","creato":5,"corrente":null}]})", std::nullopt},
        {R"({"dispositivi":[{"id":"d2","nome":"Casa","creato":5,"corrente":1}]})", std::nullopt},
        {R"({"dispositivi":[{"id":"d2","nome":"Casa","creato":5,"scade":-1}]})", std::nullopt},
        {R"({"dispositivi":[["d1","PC-Studio",100,200,true,1]]})", std::nullopt},
        {R"({"dispositivi":{}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonResult<DispositiviResp> read = read_dispositivi_resp(body_of(c.body));
        EXPECT_EQ(read.has_value(), c.dispositivi.has_value())
            << c.body << ": " << (read ? "read" : read.error().message);
        // Both sides are tested because the check above does not stop the loop, and an empty side
        // must not be dereferenced.
        if (read && c.dispositivi) {
            EXPECT_EQ(read->dispositivi, *c.dispositivi) << c.body;
        }
    }
}

}  // namespace
}  // namespace velmora::cp_client::device_records_test
