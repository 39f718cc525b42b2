#pragma once
// WriteSettler: the thread of one drive that cuts the bytes of its large files' writes into
// pieces and hands them on, once each write has been answered. A program writing a file waits for
// every write's answer before it sends the next; cutting after the answer lets the cut run while
// the next write comes, where before the program waited for both. The cut runs under the fs lock,
// so a next write that comes first waits for it, and a write that finds its content still
// unsettled settles it itself (fs::Settle).
//
// Destruction stops the thread after the content it is settling; bytes left unsettled stay in
// their content's tail, which any later change, save or close takes as it is.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <velmora/fs/open_file.hpp>
#include <velmora/mount/shared_fs.hpp>

namespace velmora::mount {

class WriteSettler {
  public:
    explicit WriteSettler(SharedFsHandle fs);
    ~WriteSettler();
    WriteSettler(const WriteSettler&) = delete;
    WriteSettler& operator=(const WriteSettler&) = delete;

    // A write left bytes in the content to settle; called without the fs lock.
    void settle(std::weak_ptr<fs::FileContent> content);

  private:
    void run();

    SharedFsHandle fs_;
    std::mutex mutex_;
    std::condition_variable woken_;
    std::vector<std::weak_ptr<fs::FileContent>> due_;  // guarded by mutex_
    bool stopping_ = false;                            // guarded by mutex_
    std::thread thread_;
};

}  // namespace velmora::mount
