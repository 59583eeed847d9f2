orvane_bench(NAME chunker_export SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chunker_export.cpp
  DEPS orvane_chunker orvane_test_support_audio orvane_test_support_common)
