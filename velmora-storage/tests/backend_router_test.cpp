#include <gtest/gtest.h>

#include <velmora/storage/backend_router.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/diag_capture.hpp>

namespace velmora::storage::backend_router_test {
namespace {

using testing::DiagCapture;
using Lines = std::vector<std::string>;

class BackendRouterTest : public ::testing::Test {
  protected:
    BackendRouterTest() { DiagCapture::installed().clear(); }

    void register_backends(std::initializer_list<std::string_view> ids) {
        for (std::string_view id : ids)
            registry.push_back(std::make_shared<MemoryBackend>(std::string(id)));
    }

    // The id of what the recorded id resolves to, "" for nothing.
    std::string resolved(std::string_view recorded) {
        const auto backend = resolve_backend_with_fallback(registry, recorded);
        return backend ? backend->id() : "";
    }

    static Lines lines() { return DiagCapture::installed().lines(); }

    std::vector<std::shared_ptr<StorageBackend>> registry;
};

const std::string kFallbackLine =
    "router: ripiego — la placement dice «gdrive:vecchio», il backend registrato e' "
    "«gdrive:nuovo» (credenziale ruotata, FIX-41)";
const std::string kAmbiguityLine =
    "router: piu' backend di tipo «onedrive»: l'id «onedrive:terzo» della placement non e' "
    "risolvibile";

TEST_F(BackendRouterTest, ExactIdWinsWithoutALine) {
    register_backends({"gdrive:nuovo", "local", "gdrive:vecchio"});
    EXPECT_EQ(resolved("gdrive:vecchio"), "gdrive:vecchio");
    EXPECT_EQ(resolved("local"), "local");
    EXPECT_EQ(registered_backend_id(registry, "gdrive:vecchio"), std::nullopt);
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(BackendRouterTest, RotatedProviderAccountFallsBackToItsKindAtEveryResolution) {
    register_backends({"local", "gdrive:nuovo"});
    EXPECT_EQ(resolved("gdrive:vecchio"), "gdrive:nuovo");
    EXPECT_EQ(resolved("gdrive:vecchio"), "gdrive:nuovo");
    EXPECT_EQ(lines(), (Lines{kFallbackLine, kFallbackLine}));

    DiagCapture::installed().clear();
    EXPECT_EQ(registered_backend_id(registry, "gdrive:vecchio"), "gdrive:nuovo");
    EXPECT_EQ(match_backend_by_kind(registry, "gdrive:vecchio"), registry[1]);
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(BackendRouterTest, TwoBackendsOfTheKindMakeTheIdUnresolvable) {
    register_backends({"onedrive:primo", "local", "onedrive:secondo"});
    EXPECT_EQ(resolved("onedrive:terzo"), "");
    EXPECT_EQ(registered_backend_id(registry, "onedrive:terzo"), std::nullopt);
    EXPECT_EQ(lines(), (Lines{kAmbiguityLine, kAmbiguityLine}));
}

TEST_F(BackendRouterTest, OnlyRotatingProviderKindsFallBack) {
    register_backends({"s3:mio", "webdav:mio", "local", "dropbox:nuovo"});
    for (std::string_view recorded : {"s3:altro", "webdav:altro", "localx", "cache:local", ""}) {
        EXPECT_EQ(resolved(recorded), "") << recorded;
        EXPECT_EQ(registered_backend_id(registry, recorded), std::nullopt) << recorded;
    }
    EXPECT_EQ(resolved("dropbox:vecchio"), "dropbox:nuovo");
    registry.clear();
    EXPECT_EQ(resolved("dropbox:vecchio"), "");
}

TEST_F(BackendRouterTest, IdsInLinesAreRedacted) {
    register_backends({"gdrive:https://utente:segreto@example.com/a?token=t1"});
    EXPECT_NE(resolved("gdrive:https://example.com/b?token=t2"), "");
    EXPECT_EQ(lines(), Lines{"router: ripiego — la placement dice «gdrive:https://example.com/b», "
                             "il backend registrato e' «gdrive:https://example.com/a» "
                             "(credenziale ruotata, FIX-41)"});
}

}  // namespace
}  // namespace velmora::storage::backend_router_test
