orvane_bench(NAME export_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/export_archive.cpp
  DEPS orvane_export orvane_test_support_audio orvane_test_support_common)
orvane_bench(NAME export_service SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/export_service.cpp
  DEPS orvane_export orvane_test_support_audio orvane_test_support_common)
