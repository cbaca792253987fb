if(NIMBREL_QT)
  nimbrel_bench(bench_window OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench_window.cpp LIBS nimbrel_app)
  # startup_xvfb.sh's yardstick.
  add_executable(hello_window ${CMAKE_CURRENT_LIST_DIR}/../hello_window.cpp)
  target_link_libraries(hello_window PRIVATE Qt6::Widgets)
  nimbrel_target(hello_window)
endif()
