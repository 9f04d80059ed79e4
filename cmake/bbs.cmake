# Shared build rules: every folder is one library made of its *.cpp files,
# one test binary made of its *_test.cpp files, and at most one program.

# bbs_library(<name> [DEPS <targets>...])
# A static library of the folder's *.cpp, leaving out main.cpp, tests and fuzz targets.
function(bbs_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|/main|/fuzz_[^/]*)\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC platform_headers ${A_DEPS})
endfunction()

# bbs_program(<name> <core library>)
# <build>/bin/<name> is the program as installed; <build>/testbin/<name> is the
# same program over the fault-injecting platform, for tests only.
function(bbs_program name core)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE ${core} platform)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_executable(${name}_ft ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name}_ft PRIVATE ${core} platform_ft)
  set_target_properties(${name}_ft PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testbin
                                              OUTPUT_NAME ${name})
endfunction()

# bbs_host_path(<var> <path>)
# <path> as a test program on the target host names it: a Windows build run
# under wine from this machine sees its file tree as drive Z:, and a path
# without a drive would be taken on whatever drive a test has made current.
function(bbs_host_path var path)
  if(WIN32 AND CMAKE_CROSSCOMPILING AND path MATCHES "^/")
    set(path "Z:${path}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# bbs_tests(<name> [DEPS <targets>...])
# One GoogleTest binary from *_test.cpp here and in tests/. Tests link the
# fault-injecting platform and know where the built programs are.
function(bbs_tests name)
  if(NOT BBS_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} testsupport platform_ft GTest::gtest GTest::gtest_main)
  bbs_host_path(source_dir ${PROJECT_SOURCE_DIR})
  bbs_host_path(test_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    BBS_SOURCE_DIR="${source_dir}"
    BBS_TEST_DIR="${test_dir}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # For the few tests whose limits the emulator cannot run under itself.
    target_compile_definitions(${name} PRIVATE BBS_TEST_UNDER_EMULATOR=1)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # The list is read through the emulator when ctest runs, not by the build.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
