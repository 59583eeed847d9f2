orvane_bench(NAME activity_page
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/activity_page.cpp ${PROJECT_SOURCE_DIR}/tests/activity/FakeActivityBackend.h
  DEPS orvane_activity orvane_activity_views orvane_test_support_async orvane_test_support_common
       orvane_test_support_platform_fakes)
set_target_properties(bench_activity_page PROPERTIES AUTOMOC ON)
