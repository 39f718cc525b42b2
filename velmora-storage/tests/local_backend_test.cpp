/*
 * Tests a backend that stores each object as a file below a root folder. The shared contract suite
 * runs first; the tests after it cover what is particular to files, such as refused keys,
 * replacing a file whole, flushing, quota walks and overwriting before removal. The
 * LocalBackendTest fixture runs the backend's coroutines to their end, and the tests then look at
 * the disk directly through read_text and files_under, so that a wrong answer from the backend
 * cannot hide what it did. SecureRemovalTest adds hard links, through which the bytes of removed
 * files can still be read.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/file_size_cut.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "recorded_flushes.hpp"

namespace velmora::storage::local_backend_test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace testing;  // run_task, bytes_of and the contract suite
using Keys = std::vector<std::string>;

// A file that cannot be opened reads as an empty string, so this alone does not tell a missing
// file from an empty one.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes around the backend to set up states such as leftover temporary files. The stream is a
// temporary, so the text is written and the file closed when the function returns.
void write_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Every file under folder, hidden ones included, as sorted paths relative to it.
Keys files_under(const fs::path& folder) {
    Keys files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders are skipped, so an empty one left behind does not show in the result.
        if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder));
    }
    // Directory iteration has no set order, and callers compare with fixed lists.
    std::sort(files.begin(), files.end());
    return files;
}

struct LocalBackendMaker {
    // The root depends only on the maker's folder, so two backends made by one maker work on the
    // same files.
    std::shared_ptr<StorageBackend> make() {
        return *new_local_backend("local", folder.path() / "root");
    }
    TempFolder folder;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Local, BackendContract, LocalBackendMaker);

class LocalBackendTest : public ::testing::Test {
  protected:
    // The root is one level below the temporary folder, which leaves room beside it for files that
    // the backend must not reach.
    LocalBackendTest() : root(folder.path() / "root"), backend(*new_local_backend("local", root)) {}

    Result<void> put(std::string_view key, std::string_view content) {
        // The vector has to live until run_task returns, as the put may read from it until then.
        const std::vector<std::uint8_t> bytes = bytes_of(content);
        return run_task(backend->put(key, bytes));
    }

    Result<std::vector<std::uint8_t>> get(std::string_view key) {
        return run_task(backend->get(key));
    }

    // The quota once the walk its first ask started has ended.
    Result<QuotaInfo> walked_quota() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Result<QuotaInfo> quota = run_task(backend->quota());
        // A quota without a used figure means the walk is still going. An error ends the loop at
        // once, and after ten seconds the unfinished answer is returned for the caller's check to
        // fail on.
        while (quota && !quota->used && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            quota = run_task(backend->quota());
        }
        return quota;
    }

    // A put of 4 KiB under a file size limit of 1 KiB, which makes its write fail part-way;
    // the error it met.
    StorageError put_past_a_size_limit(std::string_view key) {
        Result<void> stored;
        testing::with_file_size_limit(1024, [&] { stored = put(key, std::string(4096, 'n')); });
        EXPECT_FALSE(stored);
        // If the write succeeded after all, there is no error to read. The stand-alone "stored"
        // error then makes the caller's comparison fail as well.
        return stored ? StorageError::backend("stored") : stored.error();
    }

    Keys sorted_list(std::string_view prefix) {
        // The result is dereferenced unchecked, so this is for listings that are expected to
        // succeed.
        Keys keys = *run_task(backend->list(prefix));
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // Members are built in this order, and root and backend both need the ones before them.
    // Destruction runs backwards, so the backend is gone before its folder is.
    TempFolder folder;
    fs::path root;
    std::shared_ptr<LocalBackend> backend;
};

TEST_F(LocalBackendTest, UnsafeKeysAreRefusedByEveryOperationAndTouchNothing) {
    write_text(root / "keep", "tenere");
    write_text(root / "a" / "b", "dentro");
    // Lies beside the root, exactly where the key "../x" would lead if it were followed.
    write_text(folder.path() / "x", "fuori");
    // The s suffix on "a\0b" keeps the zero byte in the string. Without it the literal would end
    // after "a", which is an ordinary key.
    const std::string unsafe[] = {
        "",     "/",   " / ",  ".",    "..",  "a/../b", "a\\..\\b", "..\\x", "./.",          "./",
        "/abs", "\\x", "../x", "a/..", "C:x", "C:\\x",  "a\0b"s,    " ",     "x/../../keep",
    };
    const std::vector<std::uint8_t> bytes = bytes_of("nuovo");
    // Builds the expected error with the key quoted into it. The text is a parameter rather than a
    // constant, hence fmt::runtime.
    const auto refused = [](std::string_view text, const std::string& key) {
        return std::unexpected(
            StorageError::backend(fmt::format(fmt::runtime(text), quote_key(key))));
    };
    for (const std::string& key : unsafe) {
        SCOPED_TRACE(quote_key(key));
        EXPECT_EQ(
            run_task(backend->put(key, bytes)),
            refused("put rifiutato: chiave pericolosa {} (protezione anti wipe-root, FIX-3)", key));
        EXPECT_EQ(
            run_task(backend->get(key)),
            refused("get rifiutato: chiave pericolosa {} (protezione anti wipe-root, FIX-3)", key));
        // get_into must refuse with the same wording as get, so callers see one message for both
        // ways of reading.
        std::vector<std::uint8_t> buffer(16);
        EXPECT_EQ(
            run_task(backend->get_into(key, std::nullopt, buffer)),
            refused("get rifiutato: chiave pericolosa {} (protezione anti wipe-root, FIX-3)", key));
        EXPECT_EQ(
            run_task(backend->remove(key)),
            refused("delete rifiutato: chiave pericolosa {} (protezione anti wipe-root, FIX-3)",
                    key));
        EXPECT_EQ(
            run_task(backend->remove_prefix(key)),
            refused(
                "remove_prefix rifiutato: prefix pericoloso {} (protezione anti wipe-root, FIX-3)",
                key));
        EXPECT_EQ(
            run_task(backend->remove_prefix_secure(key)),
            refused("remove_prefix_secure rifiutato: prefix pericoloso {} (anti wipe-root, FIX-3)",
                    key));
    }
    // After all those refusals the same three files must be there, none added or gone, and the
    // reads below check that their contents are unchanged.
    EXPECT_EQ(files_under(folder.path()), (Keys{"root/a/b", "root/keep", "x"}));
    EXPECT_EQ(read_text(root / "keep"), "tenere");
    EXPECT_EQ(read_text(root / "a" / "b"), "dentro");
    EXPECT_EQ(read_text(folder.path() / "x"), "fuori");
}

TEST_F(LocalBackendTest, RefusalQuotesTheKeyAsWritten) {
    EXPECT_EQ(run_task(backend->remove("\"q\"/../\t\x1b")).error().message(),
              R"(backend: delete rifiutato: chiave pericolosa "\"q\"/../\t\u{1b}" )"
              "(protezione anti wipe-root, FIX-3)");
}

TEST_F(LocalBackendTest, DotSegmentsThatDoNotClimbAreCarriedOut) {
    ASSERT_TRUE(put("a/./b", "ab"));
    // Here the two dots only begin a longer name, so the key does not climb. A check that looked
    // for ".." anywhere in the key would wrongly refuse it.
    ASSERT_TRUE(put("..a", "punti"));
    EXPECT_EQ(read_text(root / "a" / "b"), "ab");
    EXPECT_EQ(read_text(root / "..a"), "punti");
    // The key "a/./b" is stored as a/b, so the shorter spelling reads the same file.
    EXPECT_EQ(get("a/b"), bytes_of("ab"));
    EXPECT_EQ(get("..a"), bytes_of("punti"));
    EXPECT_EQ(sorted_list(""), Keys{"a/b"});  // "..a" is a dot file, so never listed

    EXPECT_TRUE(run_task(backend->remove("a/./b")));
    EXPECT_TRUE(run_task(backend->remove("..a")));
    EXPECT_FALSE(fs::exists(root / "a" / "b"));
    EXPECT_FALSE(fs::exists(root / "..a"));
}

TEST_F(LocalBackendTest, PutCreatesTheFoldersAndReplacesTheFile) {
    ASSERT_TRUE(put("a/b/c", "primo contenuto"));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    EXPECT_EQ(read_text(root / "a" / "b" / "c"), "primo contenuto");

    ASSERT_TRUE(put("a/b/c", "secondo"));
    EXPECT_EQ(read_text(root / "a" / "b" / "c"), "secondo");
    // An exact list, so a temporary file left over from either put would show up here.
    EXPECT_EQ(files_under(root), Keys{"a/b/c"});
}

TEST_F(LocalBackendTest, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    // Makes a/b a folder with something in it, which a rename cannot replace with a file.
    write_text(root / "a" / "b" / "inside", "x");
    const Result<void> stored = put("a/b", "file over a folder");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, StorageErrorKind::Backend);
    // Hidden files are listed too, so this also shows that the temporary file was cleaned up.
    EXPECT_EQ(files_under(root), Keys{"a/b/inside"});
}

TEST_F(LocalBackendTest, FolderInTheWayOfAPutIsABackendError) {
    write_text(root / "disks", "a file where a folder should be");
    const Result<void> stored = put("disks/c", "x");
    ASSERT_FALSE(stored);
    // The caller gets the system's own text for the cause, here that "disks" is a file and not a
    // folder.
    EXPECT_EQ(stored.error(),
              StorageError::backend(std::make_error_code(std::errc::not_a_directory).message()));
}

TEST_F(LocalBackendTest, FailedWriteKeepsTheOldContentAndNoTemporaryFile) {
    ASSERT_TRUE(put("disks/c", "vecchio"));
    // The old content survives because the new bytes have not reached the name disks/c at the
    // point where the write fails.
    EXPECT_EQ(put_past_a_size_limit("disks/c"),
              StorageError::backend(std::make_error_code(std::errc::file_too_large).message()));
    EXPECT_EQ(files_under(root), Keys{"disks/c"});
    EXPECT_EQ(get("disks/c"), bytes_of("vecchio"));
}

// A fragment's bytes go straight to their name: a failed write must take its file with it, and
// a name that holds a file already is still replaced whole.
TEST_F(LocalBackendTest, AFragmentIsWrittenAtItsNameAndAFailedWriteLeavesNothing) {
    // Keys of this shape, 32 characters for the disk, then obj, then a 32-character name, are the
    // fragments meant above. A key such as disks/c in the test before is not one.
    const std::string disk = "disks/" + std::string(32, 'd') + "/obj/";
    const std::string first = disk + std::string(32, 'a');
    const std::string second = disk + std::string(32, 'b');
    ASSERT_TRUE(put(first, "frammento"));
    ASSERT_TRUE(put(first, "sostituito"));
    EXPECT_EQ(get(first), bytes_of("sostituito"));

    EXPECT_EQ(put_past_a_size_limit(second),
              StorageError::backend(std::make_error_code(std::errc::file_too_large).message()));
    // The part of the second fragment that was written before the limit struck must be gone, and
    // the first must be untouched.
    EXPECT_EQ(files_under(root), Keys{first});
}

TEST_F(LocalBackendTest, TheBarrierFlushesWhatWasPutAndTriesAgainWhatItCouldNot) {
    const std::string disk = "disks/" + std::string(32, 'd') + "/obj/";
    const std::string kept = disk + "aa/" + std::string(32, 'a');
    const std::string removed = disk + "bb/" + std::string(32, 'b');
    const std::string state = "disks/" + std::string(32, 'd') + "/state";
    for (const std::string& key : {kept, removed, state}) ASSERT_TRUE(put(key, "x"));
    // Removed between its put and the barrier. A file that no longer exists must not make the
    // barrier fail.
    ASSERT_TRUE(run_task(backend->remove(removed)));
    EXPECT_TRUE(run_task(backend->make_puts_durable()));
    EXPECT_TRUE(run_task(backend->make_puts_durable())) << "nothing put since";

    // A file that became something it cannot flush fails the barrier, and is flushed by the
    // next one once it can be.
    ASSERT_TRUE(put(kept, "y"));
    const fs::path file = root / kept;
    fs::remove(file);
    // The link points at a regular file that exists, yet the barrier must fail, since what now
    // stands at the fragment's name is not the file that was put.
    fs::create_symlink(root / state, file);
    const Result<void> refused = run_task(backend->make_puts_durable());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StorageErrorKind::Backend);
    fs::remove(file);
    // Written around the backend, so there is no new put to announce the file to the last barrier.
    write_text(file, "y");
    EXPECT_TRUE(run_task(backend->make_puts_durable()));
}

std::size_t open_descriptors() {
    // Listing the folder takes a descriptor of its own, which is counted as well. It is in both
    // counts, so the differences taken below are right.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// The fragments put since the last barrier keep at most kMostHeld descriptors open for it, and
// the barrier closes them all once it flushed their files.
TEST_F(LocalBackendTest, FragmentsPutHoldABoundedNumberOfDescriptorsUntilTheBarrier) {
    const std::string disk = "disks/" + std::string(32, 'd') + "/obj/";
    const std::size_t before = open_descriptors();
    // 100 puts are well past the bound of 64. The format pads the number to 32 hex digits, so 10
    // ends in "0a" after thirty zeros and the key has a fragment's shape.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(put(disk + fmt::format("{:032x}", i), "frammento"));
    }
    const std::size_t held = open_descriptors() - before;
    // Some descriptors must be held, or the two checks that follow would pass without showing
    // anything.
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, 64u);
    ASSERT_TRUE(run_task(backend->make_puts_durable()));
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(LocalBackendTest, ReaderSeesOnlyWholeContentsWhileAWriterReplacesThem) {
    // The two contents differ in both letter and length, so a mix of them or a shortened read
    // equals neither.
    const std::string first(2 << 20, 'a');
    const std::string second(3 << 20, 'b');
    ASSERT_TRUE(put("disks/d1/state", first));
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i) {
            // Even rounds write the second content, so the first round already changes what is
            // stored.
            EXPECT_TRUE(put("disks/d1/state", i % 2 == 0 ? second : first));
        }
        writing = false;
    });
    int reads = 0;
    int torn = 0;
    // Testing reads as well makes sure of at least one read, even if the writer finishes before
    // the loop begins.
    while (writing || reads == 0) {
        const Result<std::vector<std::uint8_t>> read = get("disks/d1/state");
        ++reads;
        // A failed read counts as torn too: the key must not be missing for a moment while its
        // file is being replaced.
        if (!read || (*read != bytes_of(first) && *read != bytes_of(second))) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(files_under(root), Keys{"disks/d1/state"});
}

TEST_F(LocalBackendTest, ListHidesDotFilesButWalksDotFoldersAndQuotaCountsEverything) {
    ASSERT_TRUE(put("disks/c", "12345"));
    ASSERT_TRUE(put(".x/y", "123"));
    write_text(root / "disks" / ".c.tmp7", std::string(100, 't'));  // left by an interrupted put

    // Only the last part of a key decides whether it is hidden, so .x/y is listed while .c.tmp7 is
    // not.
    EXPECT_EQ(sorted_list(""), (Keys{".x/y", "disks/c"}));
    EXPECT_EQ(sorted_list(".x/"), Keys{".x/y"});
    const Result<QuotaInfo> quota = walked_quota();
    ASSERT_TRUE(quota);
    // 5 bytes in disks/c, 3 in .x/y and 100 in the leftover file, which takes up space although it
    // is not listed.
    EXPECT_EQ(quota->used, 108u);
    EXPECT_EQ(quota->total, std::nullopt);
    EXPECT_TRUE(quota->free.has_value());
}

TEST_F(LocalBackendTest, QuotaReusesARecentWalk) {
    ASSERT_TRUE(put("disks/a", "12345"));
    EXPECT_EQ(walked_quota()->used, 5u);
    // A new walk would find 5 + 3 = 8 bytes, so the 5 below can only come from the earlier one.
    ASSERT_TRUE(put("disks/b", "123"));
    // Well within the reuse period: the figure of the first walk.
    EXPECT_EQ(run_task(backend->quota())->used, 5u);
}

TEST_F(LocalBackendTest, MissingRootListsNothingAndUsesNothing) {
    // The root is taken away after the backend was created, so listing and quota must treat a
    // missing folder as empty and not as an error.
    fs::remove_all(root);
    EXPECT_EQ(run_task(backend->list("")), Keys{});
    EXPECT_EQ(walked_quota()->used, 0u);
}

TEST_F(LocalBackendTest, FoldersAndFilesInTheWayOfAKey) {
    write_text(root / "disks" / "d1" / "state", "x");
    // A folder at the key is an error of the backend and not "not found", since something does
    // exist under that name.
    const Result<std::vector<std::uint8_t>> folder_read = get("disks/d1");
    ASSERT_FALSE(folder_read);
    EXPECT_EQ(folder_read.error().kind, StorageErrorKind::Backend);
    // Here a file stands where the path needs a folder, so the key cannot exist and counts as not
    // found.
    EXPECT_EQ(get("disks/d1/state/below"), std::unexpected(StorageError::not_found()));

    const Result<void> folder_removal = run_task(backend->remove("disks/d1"));
    ASSERT_FALSE(folder_removal);
    EXPECT_EQ(folder_removal.error().kind, StorageErrorKind::Backend);
    // Removing a key that cannot exist succeeds, and the file that is in its way stays.
    EXPECT_TRUE(run_task(backend->remove("disks/d1/state/below")));
    EXPECT_EQ(read_text(root / "disks" / "d1" / "state"), "x");
}

TEST_F(LocalBackendTest, RemovePrefixTakesOneFolderOrOneFile) {
    // A prefix is matched as a whole name, with or without the closing slash. "disks/d" names
    // neither a folder nor a file, so it removes nothing although d1 and d10 begin with it. The
    // lists are in sorted order, where "d1/" comes before "d10" because a slash sorts before a
    // digit.
    const struct {
        std::string_view prefix;
        Keys left;
    } cases[] = {
        {"disks/d1/", {"disks/d10/state", "disks/file"}},
        {"disks/d1", {"disks/d10/state", "disks/file"}},
        {"disks/d", {"disks/d1/obj/a", "disks/d1/state", "disks/d10/state", "disks/file"}},
        {"disks/file", {"disks/d1/obj/a", "disks/d1/state", "disks/d10/state"}},
        {"disks/missing/", {"disks/d1/obj/a", "disks/d1/state", "disks/d10/state", "disks/file"}},
        {"disks/file/below", {"disks/d1/obj/a", "disks/d1/state", "disks/d10/state", "disks/file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        // Each case starts from nothing; the puts below create the root again together with its
        // folders.
        fs::remove_all(root);
        for (const char* key :
             {"disks/d1/obj/a", "disks/d1/state", "disks/d10/state", "disks/file"}) {
            ASSERT_TRUE(put(key, key));
        }
        EXPECT_TRUE(run_task(backend->remove_prefix(c.prefix)));
        EXPECT_EQ(sorted_list(""), c.left);
    }
}

class SecureRemovalTest : public LocalBackendTest {
  protected:
    // A second name for the file's inode outside the root, so its bytes stay visible after
    // the root's name is removed.
    fs::path hard_link_to(std::string_view key) {
        // The counter gives every link a name of its own. The link lies in the same temporary
        // folder as the root because a hard link cannot cross file systems.
        const fs::path link = folder.path() / ("link-" + std::to_string(links_++));
        fs::create_hard_link(root / key, link);
        return link;
    }

    int links_ = 0;
};

TEST_F(SecureRemovalTest, OverwritesEveryListedFileWithZerosBeforeRemovingThem) {
    // Two MiB plus 12345 bytes, 2109497 in all, so overwriting in large blocks has to deal with a
    // shorter last one.
    const std::string large(2 * (1 << 20) + 12345, 's');
    ASSERT_TRUE(put("disks/d1/obj/a", large));
    ASSERT_TRUE(put("disks/d1/state", "stato segreto"));
    ASSERT_TRUE(put("disks/d1/empty", ""));
    const fs::path large_link = hard_link_to("disks/d1/obj/a");
    const fs::path state_link = hard_link_to("disks/d1/state");
    const fs::path empty_link = hard_link_to("disks/d1/empty");

    ASSERT_TRUE(run_task(backend->remove_prefix_secure("disks/d1/")));

    EXPECT_FALSE(fs::exists(root / "disks" / "d1"));
    // The link still reaches the old inode. Zeros at the full length show that the bytes were
    // overwritten in place, not cut off or written to a new file.
    EXPECT_EQ(read_text(large_link), std::string(large.size(), '\0'));
    // "stato segreto" is 13 bytes long.
    EXPECT_EQ(read_text(state_link), std::string(13, '\0'));
    EXPECT_EQ(fs::file_size(empty_link), 0u);
}

// Files under another folder that merely shares the prefix's first characters are neither
// zeroed nor removed, since the removal takes only the prefix's own folder.
TEST_F(SecureRemovalTest, LeavesKeysThatOnlyShareThePrefixCharacters) {
    ASSERT_TRUE(put("disks/d1/state", "uno"));
    ASSERT_TRUE(put("disks/d10/state", "dieci"));
    const fs::path neighbour = hard_link_to("disks/d10/state");

    ASSERT_TRUE(run_task(backend->remove_prefix_secure("disks/d1")));

    EXPECT_EQ(sorted_list(""), Keys{"disks/d10/state"});
    EXPECT_EQ(read_text(neighbour), "dieci");
    // No folder or file has this exact name, so the call succeeds without touching the neighbour.
    EXPECT_TRUE(run_task(backend->remove_prefix_secure("disks/d")));
    EXPECT_EQ(read_text(neighbour), "dieci");
}

// A link is removed as itself; what it points at, here outside the root, keeps its bytes.
TEST_F(SecureRemovalTest, DoesNotWriteThroughLinks) {
    write_text(folder.path() / "outside", "fuori dalla radice");
    ASSERT_TRUE(put("disks/d1/state", "x"));
    fs::create_symlink(folder.path() / "outside", root / "disks" / "d1" / "link");
    // The listing includes the link, so a pass that overwrites listed files has to tell links
    // apart to leave their targets alone.
    ASSERT_EQ(sorted_list("disks/d1/"), (Keys{"disks/d1/link", "disks/d1/state"}));

    ASSERT_TRUE(run_task(backend->remove_prefix_secure("disks/d1/")));

    EXPECT_FALSE(fs::exists(root / "disks" / "d1"));
    EXPECT_EQ(read_text(folder.path() / "outside"), "fuori dalla radice");
}

TEST_F(SecureRemovalTest, RemovesHiddenFilesWithTheirFolder) {
    ASSERT_TRUE(put("disks/d1/state", "x"));
    // Not part of a listing, so removing only the listed keys would leave this file and its folder
    // behind.
    write_text(root / "disks" / "d1" / ".state.tmp3", "resto");
    ASSERT_TRUE(run_task(backend->remove_prefix_secure("disks/d1/")));
    EXPECT_EQ(files_under(root), Keys{});
}

TEST(NewLocalBackendTest, CreatesTheRootWithItsParentsEachFlushedIntoTheFolderAbove) {
    TempFolder folder;
    const fs::path root = folder.path() / "dati" / "spazio";
    // Drops flushes recorded earlier, so the checks below see only those made while creating this
    // root.
    recorded_flushes::forget();
    const Result<std::shared_ptr<LocalBackend>> backend = new_local_backend("cache:mario", root);
    ASSERT_TRUE(backend);
    EXPECT_TRUE(fs::is_directory(root));
    // Two folders are new: the entry for dati lies in the temporary folder and the entry for
    // spazio in dati, so both of those have to be flushed.
    for (const fs::path& above : {folder.path(), folder.path() / "dati"}) {
        EXPECT_TRUE(recorded_flushes::took(above)) << above << " holds a new folder's entry";
    }
    EXPECT_EQ((*backend)->id(), "cache:mario");
    EXPECT_FALSE((*backend)->prefix_is_folder());
    // Opening a root that exists already must work as well.
    EXPECT_TRUE(new_local_backend("local", root));
}

TEST(NewLocalBackendTest, RootThatCannotBeAFolderIsABackendError) {
    TempFolder folder;
    write_text(folder.path() / "file", "x");
    // In the first case a file stands above the root, in the second at the root itself; both must
    // give the same error.
    for (const fs::path& root : {folder.path() / "file" / "root", folder.path() / "file"}) {
        const Result<std::shared_ptr<LocalBackend>> backend = new_local_backend("local", root);
        ASSERT_FALSE(backend) << root;
        EXPECT_EQ(backend.error(),
                  StorageError::backend(std::make_error_code(std::errc::not_a_directory).message()))
            << root;
    }
}

}  // namespace
}  // namespace velmora::storage::local_backend_test
