// Long transfers beside short blocking jobs: a transfer has a thread of its own, so however many
// run, a short job finds the blocking pool free.

#include <gtest/gtest.h>

#include <chrono>
#include <velmora/app/space_choice.hpp>
#include <velmora/mount/mount_handle.hpp>

#include "transfer_fixture.hpp"

namespace velmora::commands::long_jobs_test {
namespace {

using namespace std::chrono_literals;

class LongJobsTest : public testing::TransferCommandsTest {
  protected:
    std::string package_path(const std::string& stem) {
        return issued(folder.path() / "pacchetti" / (stem + ".velmora"));
    }
    int send_export(const std::string& name) {
        return pages->send("esporta_disco_cifrato",
                           {{"name", name}, {"space", "local"}, {"dest", package_path(name)}});
    }
};

// Four exports whose every read takes ten seconds, as many as the blocking pool has threads. A
// preview, and a sign-out with a disk to release, answer while all four still run.
TEST_F(LongJobsTest, APreviewAndASignOutAnswerWhileFourExportsRun) {
    create_disk("Anteprima", {}, 1);
    const std::string preview = package_path("Anteprima");
    ASSERT_EQ(pages->answer(send_export("Anteprima")).ok, true);
    std::vector<std::string> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back("Lento" + std::to_string(i));
        create_disk(slow.back(), {bucket("a")}, 2);
    }
    for (const auto read : {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint})
        storages.at("a").faulty->add_fault(read, storage::Fault::delay(10s));
    std::vector<int> exports;
    for (const std::string& name : slow) exports.push_back(send_export(name));
    ASSERT_TRUE(eventually([&] { return pages->operations().size() == 4; }));
    state->mounts.with([](auto& mounts) {
        mounts[app::disk_key("local", "Chiuso")] = std::make_shared<mount::MountHandle>();
    });

    const int peek = pages->send("sbircia_pacchetto", {{"file", preview}, {"space", "local"}});
    const int sign_out = pages->send("logout");
    const testing::Answer peeked = pages->answer(peek, 4s);
    EXPECT_TRUE(peeked.ok) << peeked.text;
    EXPECT_EQ(pages->answer(sign_out, 4s), "null");
    EXPECT_EQ(pages->operations().size(), 4u) << "the exports are still running";
    for (const int id : exports) EXPECT_TRUE(pages->answer(id).ok);
}

}  // namespace
}  // namespace velmora::commands::long_jobs_test
