/*
 * Answers two calls as JSON, one with the places a chooser can start from, the other with the
 * contents of a folder. handle_dialog_browse first checks, on the calling thread, that the call
 * names a file dialog open on its page. It then moves the reply and arguments into a task on the
 * blocking pool, where places or answer_listing queries the file system and the reply is given.
 * Paths leave through page_text_of_path and come in through path_of_page_text.
 */
#include "dialog_browse.hpp"

#include <boost/asio/post.hpp>
#include <filesystem>
#include <velmora/desktop/page_path_text.hpp>

#include "app_core.hpp"
#include "folder_listing.hpp"
#include "user_folders.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

nlohmann::json path_json(const fs::path& path) {
    return page_text_of_path(path.native());
}

nlohmann::json place(std::string_view kind, const fs::path& path) {
    return {{"kind", kind}, {"path", path_json(path)}};
}

// The error_code overload makes a missing or unreadable folder count as false instead of throwing.
// Paths are compared as written, so a link to the home folder counts as another folder.
bool is_other_folder(const fs::path& folder, const fs::path& home) {
    std::error_code error;
    return folder != home && fs::is_directory(folder, error);
}

nlohmann::json places(const std::function<std::vector<DialogDrive>()>& drives) {
    const UserFolders user = user_folders();
    nlohmann::json list = nlohmann::json::array({place("home", user.home)});
    if (is_other_folder(user.documents, user.home))
        list.push_back(place("documents", user.documents));
    if (is_other_folder(user.downloads, user.home))
        list.push_back(place("downloads", user.downloads));
    // Calling an empty std::function throws, so without a provider the list just has no drives.
    if (drives) {
        for (const DialogDrive& drive : drives()) {
            nlohmann::json entry = place("drive", drive.folder);
            entry["label"] = drive.label;
            list.push_back(std::move(entry));
        }
    }
    // The test is the one used for the list: when Documents is the home folder itself, or is
    // missing, the start is the home folder.
    const fs::path start = is_other_folder(user.documents, user.home) ? user.documents : user.home;
    return {{"start", path_json(start)}, {"places", std::move(list)}};
}

nlohmann::json optional_json(const auto& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string_view kind_word(EntryKind kind) {
    switch (kind) {
        case EntryKind::Folder:
            return "folder";
        case EntryKind::File:
            return "file";
        case EntryKind::Other:
            break;
    }
    return "other";
}

nlohmann::json listing_json(const FolderListing& listing) {
    nlohmann::json entries = nlohmann::json::array();
    for (const ListedEntry& entry : listing.entries) {
        entries.push_back({{"name", page_text_of_path(entry.name)},
                           {"kind", kind_word(entry.kind)},
                           {"size", optional_json(entry.size)},
                           {"modified", optional_json(entry.modified_ms)}});
    }
    const fs::path parent = listing.folder.parent_path();
    // The parent_path of a root is the root itself, so equality marks the top: "/a" gives "/",
    // while "/" gives null.
    return {{"path", path_json(listing.folder)},
            {"parent", parent != listing.folder ? path_json(parent) : nlohmann::json(nullptr)},
            {"entries", std::move(entries)}};
}

void answer_listing(Reply& reply, const nlohmann::json& args) {
    const auto path = args.find("path");
    // A missing path, one that is no string and one that path_of_page_text turns down all become
    // the empty path, which is not absolute, so the single check below refuses them.
    const std::optional<std::string> named = path != args.end() && path->is_string()
                                                 ? path_of_page_text(path->get<std::string>())
                                                 : std::nullopt;
    const fs::path folder = named.value_or("");
    if (!folder.is_absolute()) {
        reply.fail("bad-path");
        return;
    }
    const auto hidden = args.find("hidden");
    // The type is tested before get, which would throw on a mismatch; a value that is no boolean
    // counts as false.
    const bool with_hidden = hidden != args.end() && hidden->is_boolean() && hidden->get<bool>();
    const auto listing = list_folder(folder, with_hidden);
    if (listing) {
        reply.succeed(listing_json(*listing));
    } else {
        reply.fail(std::string(listing_error_code(listing.error())));
    }
}

// Accepts only an unsigned integer: 7 passes, while -1, 7.5 and "7" give nullopt, which the caller
// answers with "no-dialog".
std::optional<std::uint64_t> dialog_id(const nlohmann::json& args) {
    const auto id = args.find("id");
    if (id == args.end() || !id->is_number_unsigned()) return std::nullopt;
    return id->get<std::uint64_t>();
}

}  // namespace

bool handle_dialog_browse(AppCore& core, Call& call) {
    const bool listing = call.name == "__dialog_list";
    if (!listing && call.name != "__dialog_places") return false;
    const auto id = dialog_id(call.args);
    // This has to come before the post below, which moves the reply and the arguments out of the
    // call.
    if (!id || !core.save_dialogs.is_file_dialog_open(call.reply.page(), *id)) {
        call.reply.fail("no-dialog");
        return true;
    }
    // The task owns the reply, the arguments and a copy of the drives function, so it needs
    // neither core nor call once it runs.
    boost::asio::post(*core.blocking,
                      [listing, reply = std::move(call.reply), args = std::move(call.args),
                       drives = core.options.dialog_drives]() mutable {
                          if (listing) {
                              answer_listing(reply, args);
                          } else {
                              reply.succeed(places(drives));
                          }
                      });
    return true;
}

}  // namespace velmora::desktop
