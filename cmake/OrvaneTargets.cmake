# Helpers that keep each subsystem's CMakeLists.txt to a few lines.

function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(ORVANE_BUILD_FUZZ)
  # Coverage feedback from every library the fuzz targets reach, not only the entry points.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# orvane_library(NAME <target> [DEPS ...]) : every .cpp of the calling directory.
function(orvane_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  orvane_warnings(${ARG_NAME})
endfunction()

# orvane_test(NAME <exe> LABEL unit|integration|gui [SOURCES ...] [DEPS ...] [TIMEOUT s])
# Without SOURCES: for LABEL integration every *_integration_test.cpp of the calling
# directory, otherwise every other *_test.cpp.
function(orvane_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    if(ARG_LABEL STREQUAL "integration")
      file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_integration_test.cpp)
    else()
      file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
      list(FILTER ARG_SOURCES EXCLUDE REGEX "_integration_test\\.cpp$")
    endif()
  endif()
  if(NOT ARG_SOURCES)
    return()  # nothing of this label in the folder yet
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  orvane_warnings(${ARG_NAME})
  include(GoogleTest)
  # Listing the tests of a sanitized binary can take longer than CTest's 5 s on a loaded machine.
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Adds every child folder of the calling directory that has a CMakeLists.txt.
function(orvane_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
