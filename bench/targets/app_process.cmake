orvane_bench(NAME app_process SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_process.cpp
  DEPS orvane_test_support_desktop orvane_test_support_pulse orvane_test_support_common)
target_compile_definitions(bench_app_process PRIVATE ORVANE_EXECUTABLE="$<TARGET_FILE:orvane>")
add_dependencies(bench_app_process orvane)
