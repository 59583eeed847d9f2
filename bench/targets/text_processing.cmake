orvane_bench(NAME text_processing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_processing.cpp DEPS orvane_text)
