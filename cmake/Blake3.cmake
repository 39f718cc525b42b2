# The official BLAKE3 C implementation, as Debian ships it inside librust-blake3-dev.
# Built here with its x86-64 SIMD assembly; blake3_dispatch.c picks the fastest at run time.
file(GLOB BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_DIRS)
list(POP_BACK BLAKE3_DIRS BLAKE3_DIR)
if(NOT BLAKE3_DIR OR NOT EXISTS ${BLAKE3_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/install-deps.sh)")
endif()

set(BLAKE3_SOURCES
  ${BLAKE3_DIR}/blake3.c
  ${BLAKE3_DIR}/blake3_dispatch.c
  ${BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND BLAKE3_SOURCES
    ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
else()
  add_compile_definitions(BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(blake3 STATIC ${BLAKE3_SOURCES})
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
