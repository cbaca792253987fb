if(NIMBREL_QT)
  nimbrel_bench(bench_window OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench_window.cpp LIBS nimbrel_app)
endif()
