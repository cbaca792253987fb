# The picture loader. Its sources are compiled into the target, so that in
# the fuzz build they carry the coverage instrumentation libFuzzer steers by.
# Icons go through Qt's reader where the build has Qt.
# Seeds: small icons and metafiles of our own, and the BMP Suite beside the
# project, read in place (skipped when absent).
set(picture_dir ${PROJECT_SOURCE_DIR}/src/picture)
set(picture_sources ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_picture.cpp
  ${picture_dir}/image.cpp ${picture_dir}/picture.cpp ${picture_dir}/painting.cpp ${picture_dir}/bmp_read.cpp
  ${picture_dir}/bmp_write.cpp ${picture_dir}/metafile.cpp)
set(picture_libs nimbrel_grid nimbrel_common)
if(NIMBREL_QT)
  list(APPEND picture_sources ${PROJECT_SOURCE_DIR}/src/picture_qt/picture_qt.cpp)
  list(APPEND picture_libs Qt6::Gui)
endif()
nimbrel_fuzz(fuzz_picture
  SOURCES ${picture_sources}
  LIBS ${picture_libs}
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/fuzz_picture ${PROJECT_SOURCE_DIR}/../shared/testdata/bmpsuite)
foreach(t fuzz_picture fuzz_picture_seeds)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${picture_dir})
    if(NIMBREL_QT)
      target_compile_definitions(${t} PRIVATE NIMBREL_FUZZ_ICONS)
    endif()
  endif()
endforeach()
