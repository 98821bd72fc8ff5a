# qv_unity_build(<target>)
# Compiles the target's sources a few at a time, each batch as one unit: the headers they share
# (the toolkit's, GoogleTest's, the standard library's) are read and compiled once per batch instead
# of once per file, which was most of the build's time. Files of a batch share one scope, so a
# file-local name (an anonymous-namespace helper, a static function, a macro) must not be written
# twice within one library or test program.
function(qv_unity_build target)
  if(QV_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH_SIZE})
    # GCC takes the files a batch includes for headers, and warns of a type with linkage (a test
    # fixture) that uses a type of the file's anonymous namespace, which is sound in a source file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
endfunction()

# qv_library(<name> [DEPS <targets>...])
# One static library from every .cpp/.c in the calling folder (not its subfolders).
# Headers are included from the repository root ("platform/foundation/Value.h") or from src/
# ("Support/Utils.h").
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  # A library names only libraries made before it (the layer order in the root CMakeLists.txt).
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^qv_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "${name} names ${dep}, which is not below it in the layer order")
    endif()
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A folder that has only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  qv_unity_build(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  # Every object of the library linked with only what it names: a call up the layer order is an
  # undefined reference here, whatever else a program's link line happens to hold.
  add_executable(${name}_layer_check ${CMAKE_SOURCE_DIR}/cmake/layer_check_main.cpp)
  target_link_libraries(${name}_layer_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
  target_link_options(${name}_layer_check PRIVATE -s)  # never run: no symbols kept on disk
endfunction()

# qv_test(<name> SOURCES <files>... [DEPS <targets>...])
# One GoogleTest program registered with CTest, test by test.
function(qv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qv_unity_build(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qv_testsupport GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(${name} qv_resources)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
