# The whole program with a long history on the end-to-end test bed; only once the program is built.
if(TARGET orvane)
  orvane_bench(NAME long_history SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/long_history.cpp
    DEPS orvane_test_support_e2e orvane_test_support_service)
  add_dependencies(bench_long_history orvane)
endif()
