# Shared build settings and the helpers every subsystem folder uses.
include_guard(GLOBAL)

find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(PkgConfig REQUIRED)

add_library(mrv_build_flags INTERFACE)
target_compile_definitions(mrv_build_flags INTERFACE OPENSSL_API_COMPAT=0x10101000L)
target_compile_options(mrv_build_flags INTERFACE -Wall -Wextra)
target_include_directories(mrv_build_flags INTERFACE
  ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)

if(MRV_SANITIZE)
  target_compile_options(mrv_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(mrv_build_flags INTERFACE -fsanitize=address,undefined)
  # GCC's false -Wmaybe-uninitialized reports in its std::regex headers are silenced only
  # around that include (tests/support/StdRegex.h); the warning stays on for everything else.
endif()

# LeakSanitizer under ctest, with the suppressions of tests/lsan.supp. Allocation stacks are
# unwound through frame pointers, which ends at the first libcrypto frame (built without
# them). A run whose suppression names a frame beneath libcrypto takes whole stacks
# (MRV_LSAN_FULL_STACKS_ENVIRONMENT): a DWARF unwind at every allocation, several times
# slower, so it is never the default.
set(MRV_LSAN_ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
set(MRV_LSAN_FULL_STACKS_ENVIRONMENT "${MRV_LSAN_ENVIRONMENT}:fast_unwind_on_malloc=0")

# As in the sanitizer build, the first undefined behaviour ends the run, so the fuzzer
# keeps the input as a finding instead of printing a report and going on.
if(MRV_FUZZ)
  target_compile_options(mrv_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(mrv_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# Shared libraries are linked with every symbol resolved, except where clang's
# sanitizer runtime is left to the executable.
if(MRV_FUZZ OR (MRV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  set(MRV_NO_UNDEFINED "")
else()
  set(MRV_NO_UNDEFINED -Wl,--no-undefined)
endif()

find_program(MRV_CCACHE ccache)
if(MRV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${MRV_CCACHE} CACHE STRING "")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${MRV_CCACHE} CACHE STRING "")
endif()

# mrv_component(<target> [DEPS ...]): a subsystem folder as one static library.
# Every .c and .cpp below the calling folder is compiled; the target is linked
# whole into libMorvaneExt.so.
function(mrv_component name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder whose first sources have not landed yet still configures.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${placeholder} "")
    set(sources ${placeholder})
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC mrv_build_flags ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY MRV_COMPONENTS ${name})
endfunction()

# mrv_test(<target> [DEPS ...]): the GoogleTest executable of one test folder,
# labelled with the folder's name.
function(mrv_test name)
  cmake_parse_arguments(A "" "" "DEPS;FIXTURES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE mrv_build_flags mrv_testsupport ${A_DEPS}
    GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${label} FIXTURES_REQUIRED mrv_pki
      ENVIRONMENT "MRV_TEST_FIXTURES=${MRV_FIXTURE_DIR}")
  if(MRV_SANITIZE)
    # A list cannot pass through test discovery: the discovered tests get their whole
    # environment from a file ctest reads after the list of tests.
    set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_sanitizer_env.cmake)
    file(WRITE ${env_file} "set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT "
      "[==[MRV_TEST_FIXTURES=${MRV_FIXTURE_DIR};${MRV_LSAN_ENVIRONMENT}]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
  endif()
endfunction()

# mrv_fuzzer(<name> [DEPS ...]): tests/fuzz/<name>.cpp as a libFuzzer target.
function(mrv_fuzzer name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  if(NOT MRV_FUZZ)
    return()
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE mrv_build_flags ${A_DEPS})
  # Files a target writes stay under the build tree (tests/fuzz/fuzz_work_folder.h).
  target_compile_definitions(${name} PRIVATE MRV_FUZZ_WORK_DIR="${PROJECT_BINARY_DIR}/fuzz/work")
endfunction()

# mrv_benchmark(<name> SOURCES ... [DEPS ...]): a Google Benchmark program.
function(mrv_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE mrv_build_flags ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# A C11 host program of the export families: the public headers and libMorvaneExt.so only.
# LOADS_LIBRARY: the host does not link the library but loads it itself with dlopen.
function(mrv_add_c_host target source)
  cmake_parse_arguments(A "LOADS_LIBRARY" "" "" ${ARGN})
  add_executable(${target} ${source})
  set_target_properties(${target} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -pedantic -Wall -Wextra -Werror)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  if(A_LOADS_LIBRARY)
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(${target} MorvaneExt)
  else()
    target_link_libraries(${target} PRIVATE MorvaneExt)
  endif()
  if(MRV_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  # A C host cannot link the fuzz build's library (its C++ and coverage runtimes come
  # with the fuzz targets); the fuzz build makes the hosts only when asked by name.
  if(MRV_FUZZ)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
