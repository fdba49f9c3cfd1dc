# One library per area: every .cpp of the folder (new files are picked up on the next
# configure). An area with no sources yet is a header-only interface library.
set(ORV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)

function(orv_add_area_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A subfolder with a CMakeLists.txt of its own builds a library of its own.
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(own_list ${own_lists})
    get_filename_component(subfolder ${own_list} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${subfolder}/")
  endforeach()
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ORV_WARNINGS}>)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# Every test's time limit is multiplied by ORV_TEST_TIMEOUT_SCALE: the sanitizer builds run
# several times slower (scripts/sanitize.sh and scripts/tsan.sh set it).
set(ORV_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor on every test's time limit")
function(orv_test_timeout out seconds)
  math(EXPR scaled "${seconds} * ${ORV_TEST_TIMEOUT_SCALE}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# One test executable per area: every .cpp under tests/<area>/. GPU and window tests run
# for real under Xvfb on lavapipe (scripts/test.sh starts the X server).
#   VALIDATE: also run the whole suite once under the Vulkan validation layer, failing on
#   any error it reports.
function(orv_add_test_suite name)
  cmake_parse_arguments(ARG "VALIDATE" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${ORV_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    ORV_TEST_DATA_DIR="${ORV_DATA_DIR}"
    ORV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORV_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  orv_test_timeout(timeout 600)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
  if(ARG_VALIDATE)
    add_test(NAME ${name}.UnderValidation
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-validated.sh $<TARGET_FILE:${name}> --gtest_brief=1)
    # A guard against a hang, not a speed check: the player suite alone takes about 3 minutes
    # here, and 11 under a load of 35 on 8 cores.
    orv_test_timeout(timeout 3600)
    set_tests_properties(${name}.UnderValidation PROPERTIES TIMEOUT ${timeout})
  endif()
endfunction()
