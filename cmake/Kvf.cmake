# Build helpers shared by the whole tree.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
find_package(ZLIB REQUIRED)
find_library(UUID_LIBRARY uuid REQUIRED)
# The scripts' socket and mime libraries: Debian's LuaSocket cores.
find_library(LUASOCKET_LIBRARY NAMES lua5.1-socket.a liblua5.1-socket.a lua5.1-socket REQUIRED)
find_library(LUAMIME_LIBRARY NAMES lua5.1-mime.a liblua5.1-mime.a lua5.1-mime REQUIRED)
# The libraries a plug-in library carries inside itself (KVF_LINK_*).
include(${CMAKE_CURRENT_LIST_DIR}/Sealed.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Juce.cmake)

# Flags and dependencies every target of the tree gets.
add_library(kvf_common INTERFACE)
target_include_directories(kvf_common INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
target_compile_options(kvf_common INTERFACE
  -Wall -Wextra -fno-fast-math -ffp-contract=off)
# The LuaSocket cores call Lua: they come first on the link line.
target_link_libraries(kvf_common INTERFACE
  ${LUASOCKET_LIBRARY} ${LUAMIME_LIBRARY} ${KVF_LINK_LUA51} ${KVF_LINK_ZLIB} ${UUID_LIBRARY}
  Threads::Threads ${CMAKE_DL_LIBS})
# The source tree's place, for the tests (their data and the product's
# scripts); the libraries themselves never know where they were built from.
add_library(kvf_source_dir INTERFACE)
target_compile_definitions(kvf_source_dir INTERFACE
  KVF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

if(KVF_SANITIZE)
  # A float converted to an int it does not fit is undefined too; the
  # compiler leaves that check out of "undefined", so it is named here.
  set(KVF_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow
      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  target_compile_options(kvf_common INTERFACE ${KVF_SAN_FLAGS})
  target_link_options(kvf_common INTERFACE ${KVF_SAN_FLAGS})
  target_compile_definitions(kvf_common INTERFACE KVF_SANITIZED=1)
  # Line tables are all a sanitizer report needs to name files and lines;
  # full debugging information took about half of that build's time.
  target_compile_options(kvf_common INTERFACE -g1)
  # The sanitizers' instrumentation multiplies what the optimiser has to
  # work through (the mode bank's dispatched loops took seven times their
  # optimised build's time at -O2): at -O1, which keeps the reports exact,
  # that build takes about half as long. The floating-point results are the
  # same at either level (-ffp-contract=off). (The build type's level, so
  # that the test programs' own -O0 still comes after it.)
  string(REPLACE "-O2" "-O1" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
  string(REPLACE "-O2" "-O1" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")
  # A position-independent program carries, under the sanitizers, a million
  # relative relocations (pointers in their records of every global) that
  # the loader applies at each start, and every test is a process of its
  # own: linked at a fixed address, a test program starts in about half the
  # time, and links sooner. The gold linker, where there is one, links these
  # large programs in about a third of the time. (Shared libraries keep
  # their position independence and the default linker.)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold KVF_HAVE_GOLD)
  if(KVF_HAVE_GOLD)
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -fuse-ld=gold")
  endif()
endif()
if(KVF_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KVF_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Everything of ours is instrumented for coverage; the harness programs
  # link libFuzzer's driver (kvf_fuzzers).
  set(KVF_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_compile_options(kvf_common INTERFACE ${KVF_FUZZ_FLAGS} -g1)
  target_link_options(kvf_common INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(kvf_common INTERFACE KVF_SANITIZED=1 KVF_FUZZING=1)
endif()
if(KVF_TSAN)
  set(KVF_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(kvf_common INTERFACE ${KVF_TSAN_FLAGS})
  target_link_options(kvf_common INTERFACE ${KVF_TSAN_FLAGS})
  target_compile_definitions(kvf_common INTERFACE KVF_TSANITIZED=1)
endif()

# All folder libraries, linked as one group (the folders call each other).
add_library(kvf_all INTERFACE)
set(KVF_FOLDER_TARGETS "" CACHE INTERNAL "")

function(kvf_target_name dir out)
  string(REPLACE "/" "_" n "${dir}")
  set(${out} "kvf_${n}" PARENT_SCOPE)
endfunction()

# One static library per folder, from every .cpp/.c file below that folder.
function(kvf_folder_libraries)
  set(targets "")
  foreach(dir ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    if(srcs)
      kvf_target_name(${dir} t)
      add_library(${t} STATIC ${srcs})
      target_link_libraries(${t} PUBLIC kvf_common)
      # The folders form reference cycles several libraries deep: let the
      # linker see the group often enough to resolve them.
      set_property(TARGET ${t} PROPERTY LINK_INTERFACE_MULTIPLICITY 6)
      list(APPEND targets ${t})
    endif()
  endforeach()
  # The folders reference each other (the shell calls functions that the
  # catalogue and the editor define, module families call each other): link
  # them as one group.
  foreach(t ${targets})
    foreach(o ${targets})
      if(NOT t STREQUAL o)
        target_link_libraries(${t} PUBLIC ${o})
      endif()
    endforeach()
  endforeach()
  target_link_libraries(kvf_all INTERFACE ${targets} kvf_common)
  set(KVF_FOLDER_TARGETS "${targets}" CACHE INTERNAL "")
endfunction()

# The test programs' objects were about half of each build's time: compiled
# KVF_UNITY_TESTS files to a translation unit (CMake's unity build), they
# take about half of that. 0 or OFF compiles each file on its own. Each unit
# parses the engine's headers again: at 23 files (the end-to-end folder in
# two units) the optimised build's test objects took 194 CPU-s, at 8 files
# 232. (Every folder compiles as one unit but the end-to-end one, whose
# files then clash in names of their own.)
set(KVF_UNITY_TESTS 23 CACHE STRING "Test files compiled together in one unity batch (0 or OFF: each alone)")

# One GoogleTest executable per folder of tests/**/test_*.cpp files, registered with CTest.
function(kvf_tests)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  # Linked into each test program itself: the clock held from the start.
  set(held_from_start ${CMAKE_SOURCE_DIR}/tests/support/held_from_start/held_from_start.cpp)
  list(REMOVE_ITEM support ${held_from_start})
  if(support)
    add_library(kvf_test_support STATIC ${support})
    target_link_libraries(kvf_test_support PUBLIC kvf_all kvf_source_dir GTest::gtest)
  else()
    add_library(kvf_test_support INTERFACE)
    target_link_libraries(kvf_test_support INTERFACE kvf_all kvf_source_dir GTest::gtest)
  endif()
  find_program(KVF_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  # One test program per test folder (tests/modular, tests/modules/midi, ...):
  # linking a program per file costs more than compiling the tests.
  # Test folders whose tests need an X server (the editor's, and the
  # engine library's editor end to end) run each test with an X server of
  # its own (scripts/with_x_server.sh).
  set(KVF_X11_TESTS "^tests/(gui|e2e)$")
  find_program(KVF_XVFB Xvfb REQUIRED)
  find_program(KVF_XAUTH xauth REQUIRED)
  find_program(KVF_BASH bash REQUIRED)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/test_*.cpp)
  set(dirs "")
  foreach(src ${tests})
    get_filename_component(dir ${src} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(pch_owner "")
  foreach(dir ${dirs})
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/test_*.cpp)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(REPLACE "/" "_" name "${rel}")
    add_executable(${name} ${srcs} ${held_from_start})
    target_link_libraries(${name} PRIVATE kvf_test_support GTest::gtest_main)
    if(KVF_UNITY_TESTS)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KVF_UNITY_TESTS})
      # A fixture in a test file's anonymous namespace is the base of that
      # file's TEST_F classes. GCC warns of such a base in any file it sees
      # included (a header would give every unit a base of its own), and the
      # unity build includes every test file.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    # The test code itself compiles without optimising, in every build: it
    # drives the code under test and checks what comes out, and the code
    # under test keeps its own, optimised build. (Optimising the test code
    # fully cost a large share of each build's time; even at -O1 its
    # objects took about half as long again as at -O0.)
    target_compile_options(${name} PRIVATE -O0)
    # The test framework's header is parsed once for all test programs, not
    # once per file; the editor's tests add the toolkit's header to theirs.
    # (For ccache to keep these, run it with
    # CCACHE_SLOPPINESS=pch_defines,time_macros.)
    if(rel MATCHES "^tests/gui$")
      target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <juce_gui_basics/juce_gui_basics.h>)
    elseif(pch_owner)
      target_precompile_headers(${name} REUSE_FROM ${pch_owner})
    else()
      target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
      set(pch_owner ${name})
    endif()
    target_compile_definitions(${name} PRIVATE
      KVF_PYTHON="${KVF_PYTHON}" KVF_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # The leak checker's own record of dynamic thread-local blocks (those of
    # the dlopen'ed plug-in) came out corrupt under this C library now and
    # then, and its thread-stopping tracer crashed on it at exit. Without
    # that interception the blocks are still found, through the thread's
    # static TLS and the C library's heap-allocated vector of them.
    set(environment "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1")
    if(rel MATCHES "^tests/e2e$")
      # The engine library seeds its chance and its noise from the clock: the
      # tests hold it through the program's own time()
      # (tests/support/held_clock.h).
      target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=time)
    endif()
    if(rel MATCHES "${KVF_X11_TESTS}")
      # Each run gets an X server of its own.
      target_link_libraries(${name} PRIVATE X11::Xtst)
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
        ${KVF_BASH} ${CMAKE_SOURCE_DIR}/scripts/with_x_server.sh)
    endif()
    # Labelled with the program, so a run can pick programs (ctest -L).
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name} ENVIRONMENT "${environment}")
  endforeach()
endfunction()

# With KVF_BENCH_IN_ALL off, the benchmarks are left out of the default
# target: the target `benchmarks` builds them all (scripts/test.sh builds
# them while the sanitized tests run, which need none of them).
option(KVF_BENCH_IN_ALL "Build the benchmarks with the default target (off: with the target benchmarks only)" ON)

# One Google Benchmark program per bench/*.cpp file.
function(kvf_benchmarks)
  find_package(benchmark REQUIRED)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  add_custom_target(benchmarks)
  # KVF_BENCH_TARGET's choice of instruction set, compiled once for all.
  add_library(kvf_bench_target OBJECT ${CMAKE_SOURCE_DIR}/bench/support/target_choice.cpp)
  target_link_libraries(kvf_bench_target PRIVATE kvf_all)
  if(NOT KVF_BENCH_IN_ALL)
    set_property(TARGET kvf_bench_target PROPERTY EXCLUDE_FROM_ALL ON)
  endif()
  foreach(src ${benches})
    get_filename_component(name ${src} NAME_WE)
    if(NOT name MATCHES "^bench_")
      set(name bench_${name})
    endif()
    add_executable(${name} ${src} $<TARGET_OBJECTS:kvf_bench_target>)
    target_link_libraries(${name} PRIVATE kvf_all kvf_source_dir benchmark::benchmark
                          benchmark::benchmark_main)
    # The built engine library and its install root, which the benchmarks
    # of the plug-in load.
    target_compile_definitions(${name} PRIVATE KVF_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(benchmarks ${name})
    if(NOT KVF_BENCH_IN_ALL)
      set_property(TARGET ${name} PROPERTY EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endfunction()

# The fuzz harnesses tests/fuzz/fuzz_<name>.cpp, each defining
# LLVMFuzzerTestOneInput. With KVF_FUZZ every harness is a libFuzzer program
# fuzz_<name>.
function(kvf_fuzzers)
  file(GLOB harnesses CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  foreach(src ${harnesses})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE kvf_all kvf_source_dir)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()

# The normal builds replay every file of the fuzz corpora (seeds, the
# reproducers of faults found, inputs the fuzzers found interesting) through
# the same harness code: one program holds all harnesses, each entry renamed
# after its harness, and one test per harness replays its folder
# tests/fuzz/corpus/<name>.
function(kvf_fuzz_replay)
  file(GLOB harnesses CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  if(NOT harnesses)
    return()
  endif()
  set(names "")
  foreach(src ${harnesses})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" name "${name}")
    set_source_files_properties(${src} PROPERTIES
      COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=kvf_fuzz_entry_${name}")
    list(APPEND names ${name})
  endforeach()
  set(table "${CMAKE_BINARY_DIR}/fuzz_replay_table.h")
  set(text "// Made by the build: the harnesses of tests/fuzz.\n")
  foreach(name ${names})
    string(APPEND text "extern \"C\" int kvf_fuzz_entry_${name}(const uint8_t*, size_t);\n")
  endforeach()
  string(APPEND text "static const FuzzHarness kHarnesses[] = {\n")
  foreach(name ${names})
    string(APPEND text "  {\"${name}\", kvf_fuzz_entry_${name}},\n")
  endforeach()
  string(APPEND text "};\n")
  file(CONFIGURE OUTPUT ${table} CONTENT "${text}")
  add_executable(fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp ${harnesses})
  target_include_directories(fuzz_replay PRIVATE ${CMAKE_BINARY_DIR})
  target_link_libraries(fuzz_replay PRIVATE kvf_all kvf_source_dir)
  if(KVF_SANITIZE)
    target_compile_options(fuzz_replay PRIVATE -O0)
  else()
    target_compile_options(fuzz_replay PRIVATE -O1)
  endif()
  foreach(name ${names})
    add_test(NAME fuzz_replay.${name}
      COMMAND fuzz_replay ${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()
