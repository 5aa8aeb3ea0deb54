# Helpers shared by every CMakeLists of the project.
include(GoogleTest)

set(TESSEL_ARTIFACT_DIR ${CMAKE_BINARY_DIR}/artifacts)
file(MAKE_DIRECTORY ${TESSEL_ARTIFACT_DIR})
set_property(GLOBAL PROPERTY TESSEL_MODULES "")

# Every test has a time limit, so that a hang fails within minutes and names
# the test instead of running into CI's own limit. The limits are set for a
# loaded two-core machine under the sanitizers; under an emulator (the arm64
# tree runs its tests under qemu) everything takes several times as long, so
# every limit (a test's, and the listing of a test program's cases) is taken
# from tessel_timeout, never written as a plain number.
set(TESSEL_TEST_TIMEOUT_SCALE 1)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(TESSEL_TEST_TIMEOUT_SCALE 5)
endif()
# tessel_timeout(out seconds): the limit for a test that takes `seconds` here.
function(tessel_timeout out seconds)
  math(EXPR scaled "${seconds} * ${TESSEL_TEST_TIMEOUT_SCALE}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()
tessel_timeout(TESSEL_TEST_TIMEOUT 300)

# tessel_module(NAME lib GLOBS pattern... LINKS lib...)
# A static library made of the files matching the globs; an interface library
# while no file exists yet, so dependents link whatever is there.
function(tessel_module)
  cmake_parse_arguments(M "" "NAME" "GLOBS;LINKS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${M_GLOBS})
  if(srcs)
    add_library(${M_NAME} STATIC ${srcs})
    target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${M_NAME} PUBLIC ${M_LINKS} Threads::Threads)
    target_compile_options(${M_NAME} PRIVATE -fvisibility=hidden)
    tessel_unity(${M_NAME})
    set_property(GLOBAL APPEND PROPERTY TESSEL_MODULES ${M_NAME})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${M_NAME} INTERFACE ${M_LINKS} Threads::Threads)
  endif()
endfunction()

# tessel_test_code(target...)
# Test code (test files, fixtures, fuzz drivers) is built for a quick compile:
# what the release tree must prove is the engine libraries' own optimisation,
# and the tests' large case tables gain nothing from -O3 but compile time.
# -Og compiles the release tree's test code faster than -O0 does (it drops
# the dead code of the assertion macros early) and still runs the tests' own
# reference models at a fair speed. In the sanitizer trees the checks'
# instrumentation of every assertion macro turns that round: there -O0 is the
# quickest, -Og and -O1 cost up to one and a half and two and a half times as
# much, while the time the tests run is spent in the engine libraries, which
# stay at -O1 there.
function(tessel_test_code)
  if(TESSEL_LIBFUZZER)
    return()
  endif()
  if(TESSEL_SANITIZE OR TESSEL_TSAN)
    set(level -O0)
  else()
    set(level -Og)
  endif()
  foreach(t ${ARGN})
    target_compile_options(${t} PRIVATE ${level})
    # Test programs are started once per test, a thousand times a run. As
    # position-independent executables the loader must first relocate every
    # pointer in their data (hundreds of thousands under the address checks,
    # a quarter of a large test program's start-up); linked at a fixed
    # address they skip that. The ThreadSanitizer tree, with its few threaded tests, keeps
    # the default.
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT TESSEL_TSAN)
      target_link_options(${t} PRIVATE -no-pie)
    endif()
  endforeach()
endfunction()

# tessel_unity(target)
# Most of an engine file's compile time is parsing the headers it shares with
# its neighbours, so a library's files are compiled in groups. A file that
# generates code per instruction set (it includes Highway's foreach_target.h,
# which includes the file again) is compiled alone, and so is a file marked
# SKIP_UNITY_BUILD_INCLUSION because its file-local names clash with a
# neighbour's.
function(tessel_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(srcs ${target} SOURCES)
  foreach(src ${srcs})
    file(READ ${src} text)
    string(FIND "${text}" "hwy/foreach_target.h" at)
    if(NOT at EQUAL -1)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# tessel_test(NAME exe LABELS label... SOURCES file... LIBS lib... [TIMEOUT seconds])
# TIMEOUT is each discovered test's limit; TESSEL_TEST_TIMEOUT by default.
function(tessel_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(T_TIMEOUT)
    tessel_timeout(T_TIMEOUT ${T_TIMEOUT})
  else()
    set(T_TIMEOUT ${TESSEL_TEST_TIMEOUT})
  endif()
  # The ThreadSanitizer tree runs the threaded tests (label tsan) only, so it
  # builds no other test program.
  if(TESSEL_TSAN AND NOT "tsan" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tessel_test_paths GTest::gtest GTest::gmock GTest::gtest_main)
  tessel_test_code(${T_NAME})
  # Every test file parses the same large headers (GoogleTest, the engine's
  # interpreter): compiled together, a target parses them once.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Listing the cases runs the test program, under the emulator too.
  tessel_timeout(discovery_limit 60)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_limit})
  # The labels and the limit go on after discovery, from a script that runs
  # after the discovered list is known: passed through the discovery's own
  # properties, a second label would be split off and lost.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${label_script}
    "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# tessel_bench(NAME exe SOURCES file... LIBS lib...)
function(tessel_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# tessel_fuzz(NAME exe LABELS label... SOURCES file... LIBS lib... [SEEDS_DIR dir] [SECONDS n])
# The target defines LLVMFuzzerTestOneInput. Normally it links our own small
# mutation driver and runs under ctest for a few seconds; with TESSEL_LIBFUZZER
# (clang) it becomes a libFuzzer binary for long runs by hand.
function(tessel_fuzz)
  cmake_parse_arguments(F "" "NAME;SEEDS_DIR;SECONDS" "LABELS;SOURCES;LIBS" ${ARGN})
  if(TESSEL_TSAN)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 3)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  tessel_test_code(${F_NAME})
  if(TESSEL_LIBFUZZER)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    # Targets without a seed folder of their own get one from the fuzz_seeds
    # generator (tests/fuzz/fuzz_seeds.cpp), written under the build tree.
    if(NOT F_SEEDS_DIR)
      set(F_SEEDS_DIR ${CMAKE_BINARY_DIR}/fuzz_seeds/${F_NAME})
    endif()
    set_property(GLOBAL APPEND PROPERTY TESSEL_FUZZ_LIST "${F_NAME}|$<TARGET_FILE:${F_NAME}>|${F_SEEDS_DIR}")
    if(NOT TARGET fuzz_all)
      add_custom_target(fuzz_all)
    endif()
    add_dependencies(fuzz_all ${F_NAME})
  else()
    # The driver (it holds main) is compiled once for every target.
    if(NOT TARGET tessel_fuzz_driver)
      add_library(tessel_fuzz_driver STATIC ${PROJECT_SOURCE_DIR}/tests/fuzz/driver.cpp)
      tessel_test_code(tessel_fuzz_driver)
    endif()
    target_link_libraries(${F_NAME} PRIVATE tessel_fuzz_driver)
    set(args --seconds ${F_SECONDS})
    if(F_SEEDS_DIR)
      list(APPEND args --seeds ${F_SEEDS_DIR})
    endif()
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${args})
    tessel_timeout(limit 120)
    set_tests_properties(${F_NAME} PROPERTIES LABELS "fuzz;${F_LABELS}" TIMEOUT ${limit})
  endif()
endfunction()
