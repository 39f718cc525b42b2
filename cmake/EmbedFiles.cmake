# Script mode: writes OUTPUT, a C++ file holding each of FILES (paths under ROOT) as bytes, and
# embedded_files() listing them as "/{path}". Run by velmora_embed_files at build time.
#   cmake -DOUTPUT=... -DROOT=... -DFILES="a;b" -P EmbedFiles.cmake
set(arrays "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${ROOT}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}};\n")
  string(APPEND table "    {\"/${name}\", kFile${index}, sizeof kFile${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from dist/ by cmake/EmbedFiles.cmake.
#include \"embedded_files.hpp\"

namespace velmora::app {
namespace {
${arrays}
const EmbeddedFile kFiles[] = {
${table}};
}  // namespace

std::span<const EmbeddedFile> embedded_files() { return kFiles; }

}  // namespace velmora::app
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
