orvane_bench(NAME processor_transcription SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/processor_transcription.cpp
  DEPS orvane_processor orvane_test_support_service orvane_test_support_audio orvane_test_support_ondevice
       orvane_test_support_common)
