#pragma once
// zip_add_folder: writes the tree of `folder` into an archive being written, for the account
// backup. Entries come in the order the listings give them, named by their path from `base`
// with "/" between the parts: a folder as "name/" followed by its own tree, a regular file as
// its bytes. Symbolic links are neither followed nor stored, so that a link inside the tree
// cannot bring files from outside it into the archive; FIFOs, sockets and devices are left out
// too.
//
// `folder` must be `base` or lie inside it (after its links are resolved); any other folder is
// refused before anything is written. The first failure ends the walk and is answered: a folder
// that cannot be listed, an entry that cannot be examined, a file that cannot be opened or read,
// a file whose length changes while it is copied (its entry's size is announced up front), a
// name the restore would not give back as it is (one holding "\", which it reads as a
// separator, or one starting with a drive such as "C:", which it skips), or the writer's own
// refusal. The entries added before it stay, and the entry that failed is taken
// out again, so that the caller can still finish the archive. Texts are in Italian, with the
// system's reason; no path appears in them.
//
// The writer belongs to the caller, who finishes it. The caller's thread; no lock.

#include <expected>
#include <filesystem>
#include <string>
#include <velmora/transfer/zip_writer.hpp>

namespace velmora::commands {

[[nodiscard]] std::expected<void, std::string> zip_add_folder(transfer::ZipWriter& writer,
                                                              const std::filesystem::path& base,
                                                              const std::filesystem::path& folder);

}  // namespace velmora::commands
