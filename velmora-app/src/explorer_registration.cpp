/*
 * Writes the Explorer context menus and the .velmora file type into a registry kept as a JSON file
 * in the data folder. Both registrations take the store and program path as arguments, and short
 * overloads supply the real ones. Without a program path they change nothing. Failed writes are
 * skipped silently, so a registration can end up partial without the caller being told.
 */
#include <array>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/explorer_registration.hpp>
#include <velmora/shell/change_notice.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::app {
namespace {

constexpr std::string_view kFileMenu = R"(Software\Classes\*\shell\Velmora)";
constexpr std::string_view kFolderMenu = R"(Software\Classes\Directory\shell\Velmora)";
constexpr std::string_view kFileType = R"(Software\Classes\Velmora.Disco)";
constexpr std::string_view kExtension = R"(Software\Classes\.velmora)";

// The older single verbs, which nothing writes any more, then the submenus, rebuilt clean.
constexpr std::array<std::string_view, 7> kRemovedTrees = {
    R"(Software\Classes\*\shell\VelmoraVersioni)",
    R"(Software\Classes\*\shell\VelmoraPinOffline)",
    R"(Software\Classes\*\shell\VelmoraUnpinOffline)",
    R"(Software\Classes\Directory\shell\VelmoraPinOffline)",
    R"(Software\Classes\Directory\shell\VelmoraUnpinOffline)",
    kFileMenu,
    kFolderMenu,
};

// One entry of a submenu. The flag is what the started program receives ahead of the selected
// path.
struct Verb {
    std::string_view key;  // below the submenu; the number fixes Explorer's order
    std::string_view label;
    std::string_view flag;
};

// Files have a version entry that folders lack, so the same action carries a different number in
// each table: export is 04 here and 03 for folders.
constexpr std::array<Verb, 4> kFileVerbs = {{
    {R"(shell\01Versioni)", "Versioni", "--versioni"},
    {R"(shell\02PinOffline)", "Rendi disponibile offline", "--pin-offline"},
    {R"(shell\03UnpinOffline)", "Togli da offline", "--unpin-offline"},
    {R"(shell\04Esporta)", "Esporta\u2026", "--esporta"},
}};

constexpr std::array<Verb, 3> kFolderVerbs = {{
    {R"(shell\01PinOffline)", "Rendi disponibile offline", "--pin-offline"},
    {R"(shell\02UnpinOffline)", "Togli da offline", "--unpin-offline"},
    {R"(shell\03Esporta)", "Esporta\u2026", "--esporta"},
}};

// The quotes keep a path with spaces together as one argument.
std::string quoted(std::string_view executable) {
    std::string text = "\"";
    text.append(executable).push_back('"');
    return text;
}

// The index after the comma selects the first icon in the program file.
std::string icon_reference(std::string_view executable) {
    return quoted(executable) + ",0";
}

// For /opt/velmora and --esporta this gives "/opt/velmora" --esporta "%1". Explorer puts the
// selected item's path in place of %1, and the quotes around it keep spaces intact.
std::string command_line(std::string_view executable, std::string_view flag) {
    return quoted(executable) + " " + std::string(flag) + " \"%1\"";
}

std::string joined(std::string_view parent, std::string_view child) {
    return std::string(parent) + "\\" + std::string(child);
}

// Creates the key and sets its values in order; a value that fails is skipped.
void write_key(const registry::KeyStore& store, std::string_view key,
               std::initializer_list<std::pair<std::string_view, std::string>> values) {
    // Without the key there is nothing to hold the values, so they are not tried.
    if (!store.create_key(key)) return;
    for (const auto& [name, data] : values) (void)store.set_value(key, name, data);
}

void write_explorer_submenu(const registry::KeyStore& store, std::string_view key,
                            std::string_view executable) {
    write_key(store, key,
              {{"MUIVerb", "Velmora"}, {"Icon", icon_reference(executable)}, {"SubCommands", ""}});
}

void write_explorer_verb(const registry::KeyStore& store, const std::string& key,
                         std::string_view label, std::string_view executable,
                         std::string_view flag) {
    // Stops before the child key too, so a verb whose own key failed gets no command.
    if (!store.create_key(key)) return;
    (void)store.set_value(key, "", label);
    (void)store.set_value(key, "Icon", icon_reference(executable));
    // The command line belongs in a child key named "command", where the shell looks for what a
    // verb runs.
    write_key(store, joined(key, "command"), {{"", command_line(executable, flag)}});
}

void write_menu(const registry::KeyStore& store, std::string_view menu, std::span<const Verb> verbs,
                std::string_view executable) {
    // The parent entry comes first, then the verbs in keys below it. The same executable serves as
    // icon and as command for the whole menu.
    write_explorer_submenu(store, menu, executable);
    for (const Verb& verb : verbs)
        write_explorer_verb(store, joined(menu, verb.key), verb.label, executable, verb.flag);
}

}  // namespace

registry::KeyStore user_registry() {
    return registry::KeyStore(data_dir() / "registro.json");
}

std::optional<std::string> running_executable() {
    std::error_code error;
    // On Linux this link points to the running program, however it was started. An error or an
    // empty target gives no path, which makes the registrations do nothing.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    // File names on Linux can be arbitrary bytes, while the registry text built from this path
    // should be valid UTF-8.
    return state::replace_invalid_utf8(path.native());
}

void register_explorer_verbs(const registry::KeyStore& store,
                             const std::optional<std::string>& executable) {
    // Tested before the deletions, so an unknown program path leaves the existing menus in place
    // instead of removing them with nothing to write back.
    if (!executable) return;
    // Whole trees go first, so a verb dropped from the tables does not linger from an earlier run.
    // Deletion results are ignored, as a tree may simply not be there.
    for (std::string_view tree : kRemovedTrees) (void)store.delete_tree(tree);
    write_menu(store, kFileMenu, kFileVerbs, *executable);
    write_menu(store, kFolderMenu, kFolderVerbs, *executable);
}

void register_package_association(const registry::KeyStore& store,
                                  const std::optional<std::string>& executable,
                                  const shell::ChangeNoticeSink& change_notify) {
    if (!executable) return;
    write_key(store, kFileType, {{"", "Disco Velmora (cifrato)"}});
    write_key(store, joined(kFileType, "DefaultIcon"), {{"", icon_reference(*executable)}});
    // Opening a package starts the program with --importa and the package's path.
    write_key(store, joined(kFileType, R"(shell\open\command)"),
              {{"", command_line(*executable, "--importa")}});
    // The extension points to the type by name, so this text must match the last part of
    // kFileType. It is written after the type, so that the name it refers to has been set up
    // first.
    write_key(store, kExtension, {{"", "Velmora.Disco"}});
    // Sent last, so whoever reacts to the notice reads the finished entries. It goes out even if
    // some writes were skipped.
    change_notify(shell::ChangeEvent::AssocChanged, 0, u"");
}

// The data folder may not exist yet at the first start.
void register_explorer_verbs() {
    (void)create_private_folders(data_dir());
    // The store's file lies in the data folder, hence the folder is created before the store is
    // used.
    register_explorer_verbs(user_registry(), running_executable());
}

void register_package_association(const shell::ChangeNoticeSink& change_notify) {
    register_package_association(user_registry(), running_executable(), change_notify);
}

}  // namespace velmora::app
