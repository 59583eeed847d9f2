orvane_bench(NAME activity_page SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/activity_page.cpp DEPS orvane_activity)
