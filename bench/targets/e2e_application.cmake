# The whole program on the end-to-end test bed; only once the program is built.
if(TARGET orvane)
  orvane_bench(NAME e2e_application SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e_application.cpp
    DEPS orvane_test_support_e2e orvane_test_support_service PkgConfig::X11)
endif()
