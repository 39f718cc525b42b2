# Sources are compiled in batches (a unity build): each batch parses the headers and
# optimises the templates its files share once, which divides the cost of a library by four or
# more. Libraries take sixteen files a batch; test code thirty-two, since a test file is mostly
# headers, fixtures and test framework templates that its whole batch shares (the commands'
# tests cost half the processor time of batches of eight). So two files of a library never
# give one name to different helpers, even in their anonymous namespaces; a file that cannot
# share a unit is left out of the batches with SKIP_UNITY_BUILD_INCLUSION and a reason beside
# it. In a batch g++ takes each file for a header and warns wherever a template or a
# coroutine's frame holds a type of the file's anonymous namespace, hence -Wno-subobject-linkage.
function(velmora_unity_build target batch_size)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# velmora_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One library per folder: public headers in include/, code in src/.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  velmora_unity_build(${name} 16)
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} velmora-asio PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror=return-type)
endfunction()

# velmora_program(<target>): the options of a program or benchmark built from our own code.
function(velmora_program target)
  target_link_libraries(${target} PRIVATE velmora-asio)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror=return-type)
endfunction()

# velmora_drive_allocator(<target>): a program that runs the drive allocates through jemalloc,
# set up by cmake/allocator_settings.cpp: it keeps the pages of the chunk-sized buffers a read
# or write frees and hands them to the next, so that they do not fault in again.
# A sanitized build keeps the sanitizers' own allocator.
function(velmora_drive_allocator target)
  if(VELMORA_SANITIZE)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/allocator_settings.cpp)
  target_link_libraries(${target} PRIVATE PkgConfig::JEMALLOC)
endfunction()

# velmora_tests(<name> SOURCES ... DEPS ... [LABELS ...] [SHARDS n])
# One test binary per library. ctest runs it in shards (GoogleTest's own sharding), each shard a
# process running its share of the tests: starting a sanitized test binary costs about a second,
# so a process per test would spend most of the run starting processes. By default a program has
# one shard for every eight test files; SHARDS 1 runs it whole, for programs whose tests share a
# server they start once (moto_server, Apache).
#
# The test code is built without optimisation: it is three quarters of the build, and the
# optimiser more than doubles its cost. The code under test keeps the build's own flags.
# A program's test files are compiled in batches too; each test file keeps its helpers in a
# namespace of its own (velmora::<library>::<file>), as test files reuse helper names freely.
function(velmora_tests name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT VELMORA_TESTS)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # Each program reports a test that hangs, with its threads' stacks (cmake/test_watchdog.cpp),
  # and keeps its temporary files in a folder of its own (cmake/test_temp_root.cpp).
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:velmora-test-watchdog>
    $<TARGET_OBJECTS:velmora-test-temp-root>)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  velmora_test_code(${name})
  if(NOT ARG_SHARDS)
    list(LENGTH ARG_SOURCES files)
    math(EXPR ARG_SHARDS "(${files} + 7) / 8")
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(test ${name})
    if(ARG_SHARDS GREATER 1)
      set(test ${name}-${index})
    endif()
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# A library's test helpers (testing/src, testing/include): `<library>-testing`, which uses the
# library through its public headers only and stays out of the programs
# (scripts/check-no-test-code.sh).
function(velmora_testing_library library)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/src/*.cpp)
  add_library(${library}-testing STATIC ${sources})
  target_include_directories(${library}-testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
  target_link_libraries(${library}-testing PUBLIC ${library})
  velmora_test_code(${library}-testing)
endfunction()

# The options of code that only tests run: the test programs and the fakes built for them.
function(velmora_test_code target)
  velmora_unity_build(${target} 32)
  target_link_libraries(${target} PRIVATE velmora-asio)
  target_compile_options(${target} PRIVATE -Wall -Wextra -O0)
  if(VELMORA_TESTS)
    target_link_libraries(${target} PRIVATE GTest::gtest)
  endif()
endfunction()
