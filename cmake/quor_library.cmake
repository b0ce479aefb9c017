# One library per folder under src/. Every .cpp beside the CMakeLists (recursively) is a source,
# except *_test.cpp, which go into the library's test executable, and main.cpp, which belongs to
# an executable. Globs re-run at build time, so adding a module needs no CMake edit.
function(quor_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(sources "")
  set(tests "")
  foreach(file IN LISTS all_sources)
    get_filename_component(stem "${file}" NAME)
    if(stem MATCHES "_test\\.cpp$")
      list(APPEND tests "${file}")
    elseif(NOT stem STREQUAL "main.cpp")
      list(APPEND sources "${file}")
    endif()
  endforeach()

  add_library(${name} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})

  if(QUOR_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()
