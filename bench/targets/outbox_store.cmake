orvane_bench(NAME outbox_store SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/outbox_store.cpp
  DEPS orvane_outbox orvane_test_support_common)
