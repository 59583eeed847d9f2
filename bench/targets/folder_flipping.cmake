# Recordings whose folders flip unreadable again and again while the processor works on them.
orvane_bench(NAME folder_flipping SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/folder_flipping.cpp
  DEPS orvane_processor orvane_test_support_service orvane_test_support_audio orvane_test_support_ondevice
       orvane_test_support_common)
