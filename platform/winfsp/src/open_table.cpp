/*
 * Keeps the host's open files in a map keyed by each open's own address, which doubles as the
 * handle given out. One mutex guards the map and the names, so a rename and a name lookup never
 * overlap. Ownership enters with add and leaves with take or take_all.
 */
#include "open_table.hpp"

namespace velmora::winfsp::detail {

HostOpen* OpenTable::add(std::unique_ptr<FileContext> context, std::u16string file_name,
                         bool cleanup_due) {
    auto open = std::make_unique<HostOpen>();
    open->context = std::move(context);
    open->file_name = std::move(file_name);
    open->cleanup_due = cleanup_due;
    HostOpen* handle = open.get();
    std::lock_guard lock(mutex_);
    opens_.emplace(handle, std::move(open));
    return handle;
}

std::unique_ptr<HostOpen> OpenTable::take(HostOpen* open) {
    std::lock_guard lock(mutex_);
    // The pointer serves only as a key and is not dereferenced, so a handle already taken yields
    // null. The caller receives ownership, so the context is destroyed after the lock is gone.
    auto node = opens_.extract(open);
    return node ? std::move(node.mapped()) : nullptr;
}

std::vector<std::unique_ptr<HostOpen>> OpenTable::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<std::unique_ptr<HostOpen>> all;
    for (auto& [handle, open] : opens_) {
        all.push_back(std::move(open));
    }
    opens_.clear();
    return all;
}

std::u16string OpenTable::file_name(const HostOpen& open) const {
    std::lock_guard lock(mutex_);
    return open.file_name;
}

void OpenTable::rename(std::u16string_view from, std::u16string_view to) {
    std::lock_guard lock(mutex_);
    for (auto& [handle, open] : opens_) {
        std::u16string& name = open->file_name;
        // With `from` as \a, the name \a\x is inside and \ab is not: the character after the
        // prefix must be a separator.
        const bool inside =
            name.size() > from.size() && name.starts_with(from) && name[from.size()] == u'\\';
        if (name == from || inside) {
            name.replace(0, from.size(), to);
        }
    }
}

bool OpenTable::use_open_named(std::u16string_view name,
                               const std::function<void(FileContext&)>& use) {
    std::lock_guard lock(mutex_);
    for (auto& [handle, open] : opens_) {
        if (open->file_name == name) {
            // The mutex is not recursive, so `use` must not call back into this table or it would
            // deadlock.
            use(*open->context);
            return true;
        }
    }
    return false;
}

}  // namespace velmora::winfsp::detail
