# Shared build helpers. Sources are found by folder, so adding a file never means editing a list.

function(brindlecue_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wno-missing-field-initializers -Werror)
endfunction()

# brindlecue_sources(<var> <dir>...): every .cpp below the given folders.
function(brindlecue_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# brindlecue_test_suite(<name> DIR <dir> LIBS <libs...> LABEL <label> [PATTERN <glob>] [EXCLUDE <regex>])
# One GoogleTest executable per test folder; every *Test.cpp in it is part of the suite (PATTERN
# picks other names; EXCLUDE leaves out files another suite runs).
function(brindlecue_test_suite name)
  cmake_parse_arguments(S "" "DIR;LABEL;PATTERN;EXCLUDE" "LIBS;PROPERTIES" ${ARGN})
  if(S_PATTERN)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${S_DIR}/${S_PATTERN})
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${S_DIR}/*Test.cpp ${S_DIR}/*Fixture.cpp)
  endif()
  if(S_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${S_EXCLUDE}")
  endif()
  if(NOT files)
    return()
  endif()
  add_executable(${name} ${files})
  brindlecue_warnings(${name})
  target_link_libraries(${name} PRIVATE ${S_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    BRINDLECUE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" BRINDLECUE_TEST_DIR="${S_DIR}")
  # Qt and the sound library keep per-user runtime files under XDG_RUNTIME_DIR; where none is
  # set (CI, containers) each makes a folder in the temporary folder and leaves it there. The
  # tests get a private one in the build tree instead.
  set(runtime ${CMAKE_BINARY_DIR}/test-runtime)
  file(MAKE_DIRECTORY ${runtime})
  file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  gtest_discover_tests(${name} PROPERTIES LABELS ${S_LABEL} ENVIRONMENT XDG_RUNTIME_DIR=${runtime} ${S_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()
