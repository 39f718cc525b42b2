/*
 * Keeps a table of dialogs that wait for a page's reply and makes sure each asker's channel is
 * sent at most one answer. Every way out (answer, withdraw, cancel) removes the entry under the
 * mutex, and whoever removed it is the only one who may send. Sending happens after the lock is
 * released, from entries moved out of the table.
 */
#include "save_dialogs.hpp"

#include <vector>

namespace velmora::desktop {

std::uint64_t SaveDialogs::open(const std::weak_ptr<PageLink>& page, DialogKind kind,
                                std::shared_ptr<SaveDialogChannel> channel) {
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(mutex_);
        id = next_id_++;
        pending_.emplace(id, Pending{page, kind, std::move(channel)});
    }
    // A connection that ended before the dialog was listed had nothing to cancel then.
    const auto live = page.lock();
    // The check follows the listing on purpose: a page that closes earlier is caught here, one
    // that closes later is found by cancel_page. If both happen, the second finds no entry and
    // does nothing. The id is returned even then, with the empty answer already sent.
    if (!live || live->closed()) answer(page, kind, id, std::nullopt);
    return id;
}

void SaveDialogs::answer(const std::weak_ptr<PageLink>& page, DialogKind kind, std::uint64_t id,
                         SaveDialogAnswer path) {
    std::unique_lock lock(mutex_);
    const auto found = pending_.find(id);
    // A reply from another page or of another kind leaves the dialog listed, so the right page can
    // still answer it.
    if (found == pending_.end() || found->second.kind != kind ||
        !same_page(found->second.page, page)) {
        return;
    }
    const Pending dialog = std::move(found->second);
    pending_.erase(found);
    lock.unlock();
    hand_over(dialog, std::move(path));
}

bool SaveDialogs::is_file_dialog_open(const std::weak_ptr<PageLink>& page, std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    const auto found = pending_.find(id);
    return found != pending_.end() && found->second.kind != DialogKind::Passkey &&
           same_page(found->second.page, page);
}

bool SaveDialogs::withdraw(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    // True means the caller took the entry and no answer will be sent; false also covers an id
    // that was never given out.
    return pending_.erase(id) == 1;
}

void SaveDialogs::cancel_page(const std::weak_ptr<PageLink>& page) {
    std::vector<Pending> cancelled;
    {
        const std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (same_page(it->second.page, page)) {
                cancelled.push_back(std::move(it->second));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Pending& dialog : cancelled) hand_over(dialog, std::nullopt);
}

void SaveDialogs::cancel_all() {
    std::map<std::uint64_t, Pending> cancelled;
    {
        const std::lock_guard lock(mutex_);
        cancelled.swap(pending_);
    }
    for (const auto& [id, dialog] : cancelled) hand_over(dialog, std::nullopt);
}

bool SaveDialogs::same_page(const std::weak_ptr<PageLink>& a, const std::weak_ptr<PageLink>& b) {
    // Ownership order compares control blocks, so pages can still be matched after the PageLink
    // itself is gone, when lock() would give null for both.
    return !a.owner_before(b) && !b.owner_before(a);
}

void SaveDialogs::hand_over(const Pending& dialog, SaveDialogAnswer path) {
    // The channel holds one answer, and each dialog is answered once: the send never waits.
    (void)dialog.channel->try_send(boost::system::error_code{}, std::move(path));
}

}  // namespace velmora::desktop
