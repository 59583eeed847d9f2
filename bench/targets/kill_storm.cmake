# The whole program killed again and again on the end-to-end test bed; only once the program is built.
if(TARGET orvane)
  orvane_bench(NAME kill_storm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kill_storm.cpp
    DEPS orvane_test_support_e2e orvane_test_support_service orvane_platform_audio)
  add_dependencies(bench_kill_storm orvane)
endif()
