orvane_bench(NAME outbox_job SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/outbox_job.cpp DEPS orvane_outbox)
