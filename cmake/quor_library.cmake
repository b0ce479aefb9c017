# One library per folder under src/. Every .cpp below the CMakeLists (recursively) is a source,
# except *_test.cpp, which go into the library's test executable, main.cpp, which belongs to an
# executable, the folders named in EXCLUDE (libraries of their own, added with add_subdirectory)
# and testing/, which is the library's test support: a target of its own, <name>_testing, that
# only the tests link. Globs re-run at build time, so adding a module needs no CMake edit.
# TEST_LABELS are CTest labels given to every test of the library (`gpu` for those that need a
# Vulkan device). In a library whose other tests need none, the files named *_gpu_test.cpp make a
# test executable of their own, <name>_gpu_tests, labelled `gpu` and linked with GPU_TEST_DEPS too.
# TEST_PROCESSORS is how many cores one of the library's tests keeps busy (CTest's PROCESSORS),
# so that a parallel run starts fewer of them at once: a whole race drawn on the software device
# spreads over several.
function(quor_library name)
  cmake_parse_arguments(ARG "" "TEST_PROCESSORS" "DEPS;TEST_DEPS;GPU_TEST_DEPS;EXCLUDE;TEST_LABELS" ${ARGN})
  set(test_properties PROCESSORS 1)
  if(ARG_TEST_PROCESSORS)
    set(test_properties PROCESSORS ${ARG_TEST_PROCESSORS})
  endif()
  if(ARG_TEST_LABELS)
    list(APPEND test_properties LABELS "${ARG_TEST_LABELS}")
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(sources "")
  set(tests "")
  set(gpu_tests "")
  set(testing "")
  foreach(file IN LISTS all_sources)
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${file}")
    string(REGEX MATCH "^[^/]+/" top "${relative}")
    string(REGEX REPLACE "/$" "" top "${top}")
    if(top AND top IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    get_filename_component(stem "${file}" NAME)
    if(stem MATCHES "_gpu_test\\.cpp$")
      list(APPEND gpu_tests "${file}")
    elseif(stem MATCHES "_test\\.cpp$")
      list(APPEND tests "${file}")
    elseif(top STREQUAL "testing")
      list(APPEND testing "${file}")
    elseif(NOT stem STREQUAL "main.cpp")
      list(APPEND sources "${file}")
    endif()
  endforeach()

  add_library(${name} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})

  if(QUOR_TESTS AND IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/testing")
    if(testing)
      add_library(${name}_testing STATIC ${testing})
      target_link_libraries(${name}_testing PUBLIC ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest)
    else()
      add_library(${name}_testing INTERFACE)
      target_link_libraries(${name}_testing INTERFACE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest)
    endif()
  endif()

  if(QUOR_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(TARGET ${name}_testing)
      target_link_libraries(${name}_tests PRIVATE ${name}_testing)
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES ${test_properties})
  endif()

  if(QUOR_TESTS AND gpu_tests)
    add_executable(${name}_gpu_tests ${gpu_tests})
    target_link_libraries(${name}_gpu_tests PRIVATE ${name} ${ARG_TEST_DEPS} ${ARG_GPU_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(TARGET ${name}_testing)
      target_link_libraries(${name}_gpu_tests PRIVATE ${name}_testing)
    endif()
    gtest_discover_tests(${name}_gpu_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES LABELS "gpu")
  endif()
endfunction()
