# Failed tries of recordings whose folders read but cannot be written.
orvane_bench(NAME failed_tries SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/failed_tries.cpp
  DEPS orvane_processor orvane_test_support_service orvane_test_support_audio orvane_test_support_ondevice
       orvane_test_support_common)
