orvane_bench(NAME recorder_controller SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recorder_controller.cpp
  DEPS orvane_recorder orvane_test_support_recorder orvane_test_support_audio orvane_test_support_platform_fakes
       orvane_test_support_common)
