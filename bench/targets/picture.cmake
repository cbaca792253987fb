if(NIMBREL_QT)
  nimbrel_bench(bench_picture SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_picture.cpp LIBS nimbrel_raster nimbrel_picture_qt)
endif()
