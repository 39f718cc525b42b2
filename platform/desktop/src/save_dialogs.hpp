#pragma once
// SaveDialogs: the file dialogs of one run (save, open, folder) still waiting for their page's
// reply (save_dialog.hpp), each under its id with its kind, the page that was asked and the
// channel its asker waits on. Thread-safe: one mutex guards the table; answers are handed over
// outside it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <velmora/desktop/bridge_server.hpp>
#include <velmora/desktop/save_dialog.hpp>

namespace velmora::desktop {

using SaveDialogChannel = boost::asio::experimental::concurrent_channel<void(
    boost::system::error_code, SaveDialogAnswer)>;

class SaveDialogs {
  public:
    // The new dialog's id; cancelled at once when the page's connection has ended already.
    std::uint64_t open(const std::weak_ptr<PageLink>& page, DialogKind kind,
                       std::shared_ptr<SaveDialogChannel> channel);
    // Taken only from the page that was asked, for a dialog of that kind, once.
    void answer(const std::weak_ptr<PageLink>& page, DialogKind kind, std::uint64_t id,
                SaveDialogAnswer path);
    // True while `id` is a save, open or folder dialog waiting for that page's reply.
    [[nodiscard]] bool is_file_dialog_open(const std::weak_ptr<PageLink>& page, std::uint64_t id);
    // Takes an open dialog off the table unanswered; false when it was answered already.
    bool withdraw(std::uint64_t id);
    void cancel_page(const std::weak_ptr<PageLink>& page);
    void cancel_all();

  private:
    struct Pending {
        std::weak_ptr<PageLink> page;
        DialogKind kind = DialogKind::Save;
        std::shared_ptr<SaveDialogChannel> channel;
    };

    static bool same_page(const std::weak_ptr<PageLink>& a, const std::weak_ptr<PageLink>& b);
    static void hand_over(const Pending& dialog, SaveDialogAnswer path);

    std::mutex mutex_;
    std::uint64_t next_id_ = 1;                 // guarded by mutex_
    std::map<std::uint64_t, Pending> pending_;  // guarded by mutex_
};

}  // namespace velmora::desktop
