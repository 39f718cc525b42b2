/*
 * Drives the in-process dispatcher against an in-memory file system and checks which calls reach
 * that file system, in what order and under which names. The file system logs many of its calls as
 * text lines; a typical test does its setup, empties the log, acts through a handle and compares
 * the lines that follow. Handles run from open or create through cleanup to close, and deletion
 * and renaming are checked along that path. The listing tests build on the same fixture and add
 * ten files and an open root folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <velmora/winfsp/access_mask.hpp>
#include <velmora/winfsp/in_process_dispatcher.hpp>

#include "memory_file_system.hpp"

namespace velmora::winfsp::in_process_dispatcher_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MemoryFileSystem;

// The span only views the text, so the text must outlive the call that uses it; string literals
// do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class InProcessDispatcherTest : public ::testing::Test {
  protected:
    // Name lookup in a folder is refused unless pass_query_directory_file_name is set, so the
    // fixture turns it on.
    static VolumeParams params(bool post_cleanup_when_modified_only) {
        VolumeParams params;
        params.post_cleanup_when_modified_only = post_cleanup_when_modified_only;
        params.pass_query_directory_file_name = true;
        return params;
    }

    InProcessDispatcher::Handle open(std::u16string_view name,
                                     std::uint32_t access = kFileGenericRead) {
        auto opened = dispatcher.open(name, 0, access);
        // A failure is reported but does not stop the test, since a helper that returns a value
        // cannot use ASSERT. The streamed error() is evaluated only when the check fails, which is
        // when there is an error to read.
        EXPECT_TRUE(opened.has_value()) << static_cast<std::uint32_t>(opened.error());
        return opened ? opened->handle : 0;
    }

    // The calls the file system saw since the last look.
    std::vector<std::string> calls() {
        auto seen = file_system.calls();
        file_system.forget_calls();
        return seen;
    }

    // Declared before the dispatcher and so destroyed after it: the dispatcher's destructor still
    // closes leftover handles through this object.
    MemoryFileSystem file_system;
    InProcessDispatcher dispatcher{file_system, params(true)};
};

TEST_F(InProcessDispatcherTest, DeletesInTwoPhasesAtTheLastCleanup) {
    file_system.add_file(u"\\a.txt", "bytes");
    const auto reader = open(u"\\a.txt");
    const auto deleter = open(u"\\a.txt", kDelete);
    // Drops the two open lines so that the next look sees set_delete alone.
    calls();

    ASSERT_EQ(dispatcher.set_delete(deleter, true), NtStatus::Success);
    EXPECT_THAT(calls(), ElementsAre("set_delete \\a.txt 1"));
    EXPECT_TRUE(file_system.exists(u"\\a.txt"));

    // The deleting handle is not the last one: its Cleanup carries no deletion.
    dispatcher.close(deleter);
    EXPECT_THAT(calls(), ElementsAre("close \\a.txt"));
    EXPECT_TRUE(file_system.exists(u"\\a.txt"));

    // This handle was opened for reading, yet its cleanup carries the deletion: the mark belongs
    // to the file, not to the handle that set it.
    dispatcher.close(reader);
    EXPECT_THAT(calls(), ElementsAre("cleanup \\a.txt flags=1", "close \\a.txt"));
    EXPECT_FALSE(file_system.exists(u"\\a.txt"));
    EXPECT_EQ(dispatcher.open(u"\\a.txt", 0, kFileGenericRead).error(),
              NtStatus::ObjectNameNotFound);
}

// The second set_delete takes the mark back, so the close that follows leaves the name in place.
TEST_F(InProcessDispatcherTest, ClearedDeleteMarkKeepsTheFile) {
    file_system.add_file(u"\\a.txt", "bytes");
    const auto handle = open(u"\\a.txt", kDelete);
    ASSERT_EQ(dispatcher.set_delete(handle, true), NtStatus::Success);
    ASSERT_EQ(dispatcher.set_delete(handle, false), NtStatus::Success);
    dispatcher.close(handle);
    EXPECT_TRUE(file_system.exists(u"\\a.txt"));
}

TEST_F(InProcessDispatcherTest, CleanupComesBeforeCloseAndCloseMayComeLater) {
    const auto created = dispatcher.create(u"\\new.txt", 0, kFileGenericWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(dispatcher.write(created->handle, 0, bytes_of("hello")));
    calls();

    dispatcher.cleanup(created->handle);
    EXPECT_THAT(calls(), ElementsAre("cleanup \\new.txt flags=0"));
    // Between Cleanup and Close the open still answers.
    EXPECT_EQ(dispatcher.get_file_info(created->handle)->file_size, 5u);
    // Cleanup has already been sent for this handle, so close must not send it again.
    dispatcher.close(created->handle);
    EXPECT_THAT(calls(), ElementsAre("close \\new.txt"));
}

// Each case opens a fresh handle and closes it before the next one starts, so whether cleanup is
// sent depends on that one use alone.
TEST_F(InProcessDispatcherTest, CleanupIsPostedOnlyForOpensThatChangedSomething) {
    file_system.add_file(u"\\a.txt", "bytes");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; their auto
        // parameter becomes Handle in the conversion.
        void (*use)(InProcessDispatcher&, InProcessDispatcher::Handle);
        bool posts_cleanup;
    };
    const Case cases[] = {
        {"read",
         [](InProcessDispatcher& d, auto h) {
             std::uint8_t buffer[4];
             (void)d.read(h, 0, buffer);
         },
         false},
        {"file info", [](InProcessDispatcher& d, auto h) { (void)d.get_file_info(h); }, false},
        {"write", [](InProcessDispatcher& d, auto h) { (void)d.write(h, 0, bytes_of("x")); }, true},
        {"size", [](InProcessDispatcher& d, auto h) { (void)d.set_file_size(h, 1, false); }, true},
        {"times",
         [](InProcessDispatcher& d, auto h) {
             (void)d.set_basic_info(h, kInvalidFileAttributes, 0, 0, 42, 0);
         },
         true},
        {"overwrite", [](InProcessDispatcher& d, auto h) { (void)d.overwrite(h); }, true},
    };
    for (const Case& c : cases) {
        const auto handle = open(u"\\a.txt", kFileGenericRead | kFileGenericWrite);
        c.use(dispatcher, handle);
        // Removes the lines of the open and of the use itself, such as overwrite, and leaves just
        // what close causes.
        calls();
        dispatcher.close(handle);
        if (c.posts_cleanup) {
            EXPECT_THAT(calls(), ElementsAre("cleanup \\a.txt flags=0", "close \\a.txt")) << c.what;
        } else {
            EXPECT_THAT(calls(), ElementsAre("close \\a.txt")) << c.what;
        }
    }
}

// Default parameters leave the modified-only option off, so even a handle that did nothing gets a
// cleanup before its close.
TEST(InProcessDispatcher, EveryOpenGetsItsCleanupWithoutTheModifiedOnlyFlag) {
    MemoryFileSystem file_system;
    file_system.add_file(u"\\a.txt", "bytes");
    InProcessDispatcher dispatcher(file_system, VolumeParams{});
    const auto handle = dispatcher.open(u"\\a.txt", 0, kFileGenericRead);
    ASSERT_TRUE(handle);
    file_system.forget_calls();
    dispatcher.close(handle->handle);
    EXPECT_THAT(file_system.calls(), ElementsAre("cleanup \\a.txt flags=0", "close \\a.txt"));
}

TEST_F(InProcessDispatcherTest, PassesTheGrantedAccessThrough) {
    file_system.add_file(u"\\a.txt", "");
    const auto handle = open(u"\\a.txt", kMaximumAllowed);
    // kMaximumAllowed reaches the file system as it was asked for and is not replaced by a
    // concrete set of rights.
    EXPECT_THAT(calls(), ElementsAre("open \\a.txt access=" + std::to_string(kMaximumAllowed)));
    dispatcher.close(handle);
}

TEST_F(InProcessDispatcherTest, AHandleGoesByTheNormalizedName) {
    file_system.add_file(u"\\Docs", "");
    const auto opened = dispatcher.open(u"\\DOCS", 0, kDelete);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->normalized_name, u"\\Docs");
    ASSERT_EQ(dispatcher.set_delete(opened->handle, true), NtStatus::Success);
    dispatcher.close(opened->handle);
    // The open line shows the name as the caller spelled it, the later lines the stored spelling.
    // 65536 is kDelete.
    EXPECT_THAT(calls(), ElementsAre("open \\DOCS access=65536", "set_delete \\Docs 1",
                                     "cleanup \\Docs flags=1", "close \\Docs"));
}

TEST_F(InProcessDispatcherTest, OffersTheNormalizedNameCapacityItIsGiven) {
    file_system.add_file(u"\\Docs", "");
    // The capacity counts bytes: \Docs has five UTF-16 units, so 10 bytes hold it and 9 do not. A
    // name that does not fit stays empty, but the open still succeeds.
    const auto fits = dispatcher.open(u"\\docs", 0, kFileGenericRead, 10);
    const auto too_small = dispatcher.open(u"\\docs", 0, kFileGenericRead, 9);
    ASSERT_TRUE(fits && too_small);
    EXPECT_EQ(fits->normalized_name, u"\\Docs");
    EXPECT_EQ(too_small->normalized_name, u"");
}

TEST_F(InProcessDispatcherTest, RenameReplacesOnlyWhenAsked) {
    file_system.add_file(u"\\a.txt", "from a");
    file_system.add_file(u"\\b.txt", "from b");
    const auto handle = open(u"\\a.txt", kDelete);

    // A refused rename must leave both files as they were.
    EXPECT_EQ(dispatcher.rename(handle, u"\\b.txt", false), NtStatus::ObjectNameCollision);
    EXPECT_EQ(file_system.content(u"\\a.txt"), "from a");
    EXPECT_EQ(file_system.content(u"\\b.txt"), "from b");

    ASSERT_EQ(dispatcher.rename(handle, u"\\b.txt", true), NtStatus::Success);
    EXPECT_FALSE(file_system.exists(u"\\a.txt"));
    EXPECT_EQ(file_system.content(u"\\b.txt"), "from a");

    // The handle now goes by the new name.
    calls();
    ASSERT_EQ(dispatcher.set_delete(handle, true), NtStatus::Success);
    dispatcher.close(handle);
    EXPECT_THAT(calls(),
                ElementsAre("set_delete \\b.txt 1", "cleanup \\b.txt flags=1", "close \\b.txt"));
}

// Renaming \d to \e must also reach the handle already open on \d\a.txt, so that its cleanup and
// close go by \e\a.txt.
TEST_F(InProcessDispatcherTest, RenamingAFolderRenamesTheHandlesInsideIt) {
    ASSERT_TRUE(dispatcher.create(u"\\d", kFileDirectoryFile, kFileReadData));
    file_system.add_file(u"\\d\\a.txt", "inside");
    const auto folder = open(u"\\d", kDelete);
    const auto inside = open(u"\\d\\a.txt", kFileGenericWrite);
    ASSERT_EQ(dispatcher.rename(folder, u"\\e", false), NtStatus::Success);
    // Seven bytes at offset 0 cover all six bytes of the old content, so nothing of it is left in
    // the comparison below.
    ASSERT_TRUE(dispatcher.write(inside, 0, bytes_of("changed")));
    calls();
    dispatcher.close(inside);
    EXPECT_THAT(calls(), ElementsAre("cleanup \\e\\a.txt flags=0", "close \\e\\a.txt"));
    EXPECT_EQ(file_system.content(u"\\e\\a.txt"), "changed");
}

class ListingTest : public InProcessDispatcherTest {
  protected:
    void SetUp() override {
        for (char16_t c = u'a'; c < u'a' + 10; ++c) {
            file_system.add_file(u"\\" + std::u16string(1, c) + u".txt", "x");
        }
        folder = open(u"\\", kFileReadData);
    }

    static std::vector<std::u16string> names(const std::vector<DirInfo>& entries) {
        std::vector<std::u16string> names;
        for (const auto& entry : entries) names.push_back(entry.file_name);
        return names;
    }

    // Room for exactly three of the entries ("x.txt": 104 + 10 bytes, padded to 120).
    static constexpr std::size_t kThreeEntries = 3 * 120 + 100;

    InProcessDispatcher::Handle folder = 0;
};

TEST_F(ListingTest, ContinuesAfterTheMarker) {
    // The buffer has 460 bytes: three entries take 360, and the remaining 100 cannot hold a fourth
    // of 120. The marker is the last name already received and the listing goes on after it. Past
    // j.txt nothing is left, which gives an empty result and not an error.
    const auto first = dispatcher.read_directory(folder, std::nullopt, kThreeEntries);
    ASSERT_TRUE(first);
    EXPECT_THAT(names(*first), ElementsAre(u"a.txt", u"b.txt", u"c.txt"));
    const auto next = dispatcher.read_directory(folder, u"c.txt", kThreeEntries);
    ASSERT_TRUE(next);
    EXPECT_THAT(names(*next), ElementsAre(u"d.txt", u"e.txt", u"f.txt"));
    const auto last = dispatcher.read_directory(folder, u"j.txt", kThreeEntries);
    ASSERT_TRUE(last);
    EXPECT_THAT(*last, IsEmpty());
}

TEST_F(ListingTest, ContinuationKeepsTheFirstListingAndANewEnumerationRebuildsIt) {
    ASSERT_TRUE(dispatcher.read_directory(folder, std::nullopt, kThreeEntries));
    file_system.add_file(u"\\b2.txt", "late");
    // The late file sorts between b.txt and c.txt, yet it is missing here because a read with a
    // marker goes on with the listing already built.
    const auto continued = dispatcher.read_directory(folder, u"b.txt", kThreeEntries);
    ASSERT_TRUE(continued);
    EXPECT_THAT(names(*continued), ElementsAre(u"c.txt", u"d.txt", u"e.txt"));
    EXPECT_EQ(file_system.listing_fills(), 1);

    // Eleven entries do not fit into room for three at a time, but the fill count still rises by
    // just one: the continuing reads share the rebuilt listing.
    const auto restarted = dispatcher.list_directory(folder, kThreeEntries);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->size(), 11u);
    EXPECT_EQ((*restarted)[2].file_name, u"b2.txt");
    EXPECT_EQ(file_system.listing_fills(), 2);
}

// A directory entry and a fresh open of the same file must yield equal file information.
TEST_F(ListingTest, EntriesCarryTheirFileInformation) {
    const auto entries = dispatcher.list_directory(folder, 4096);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 10u);
    const auto opened = dispatcher.open(u"\\a.txt", 0, kFileReadAttributes);
    ASSERT_TRUE(opened);
    EXPECT_EQ((*entries)[0].file_info, opened->file_info);
}

TEST_F(ListingTest, NameLookupInAFolder) {
    const auto found = dispatcher.get_dir_info_by_name(folder, u"c.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file_name, u"c.txt");
    EXPECT_EQ(found->file_info.file_size, 1u);
    EXPECT_EQ(dispatcher.get_dir_info_by_name(folder, u"zz").error(), NtStatus::ObjectNameNotFound);
}

// The file system would have answered ObjectNameNotFound for this name, so InvalidDeviceRequest
// shows that the dispatcher refused before asking it.
TEST(InProcessDispatcher, NameLookupNeedsTheVolumeToAskForIt) {
    MemoryFileSystem file_system;
    InProcessDispatcher dispatcher(file_system, VolumeParams{});
    const auto root = dispatcher.open(u"\\", 0, kFileReadData);
    ASSERT_TRUE(root);
    EXPECT_EQ(dispatcher.get_dir_info_by_name(root->handle, u"a").error(),
              NtStatus::InvalidDeviceRequest);
}

TEST_F(InProcessDispatcherTest, ClosesWhatIsLeftOpenAtTheEnd) {
    {
        // The inner scope ends this dispatcher's life while the file system lives on and can still
        // be asked what it saw. Creating the file counts as a change, so a cleanup is sent
        // although nothing was written.
        InProcessDispatcher short_lived(file_system, params(true));
        ASSERT_TRUE(short_lived.create(u"\\left.txt", 0, kFileGenericWrite));
        calls();
    }
    EXPECT_THAT(calls(), ElementsAre("cleanup \\left.txt flags=0", "close \\left.txt"));
}

// Nothing has been opened, so 99 names no handle: read and set_delete return an error, while close
// ignores it silently.
TEST_F(InProcessDispatcherTest, UnknownHandlesAreRefused) {
    std::uint8_t buffer[1];
    EXPECT_EQ(dispatcher.read(99, 0, buffer).error(), NtStatus::InvalidDeviceRequest);
    EXPECT_EQ(dispatcher.set_delete(99, true), NtStatus::InvalidDeviceRequest);
    dispatcher.close(99);
    EXPECT_THAT(calls(), IsEmpty());
}

}  // namespace
}  // namespace velmora::winfsp::in_process_dispatcher_test
