# Script mode: writes OUTPUT, a C++ file defining `std::string_view NAMESPACE::FUNCTION()` that
# answers the bytes of INPUT. Run at build time by the library that carries the file.
#   cmake -DOUTPUT=... -DINPUT=... -DNAMESPACE=... -DFUNCTION=... -P EmbedText.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.new" "// Generated from ${INPUT} by cmake/EmbedText.cmake.
#include <string_view>

namespace ${NAMESPACE} {
namespace {
const unsigned char k${FUNCTION}Bytes[] = {${bytes}};
}  // namespace

std::string_view ${FUNCTION}() {
    return {reinterpret_cast<const char*>(k${FUNCTION}Bytes), sizeof k${FUNCTION}Bytes};
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
