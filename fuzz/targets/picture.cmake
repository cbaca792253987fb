# The picture loader. Its sources are compiled into the target, so that in
# the fuzz build they carry the coverage instrumentation libFuzzer steers by.
# Seeds: small icons and metafiles of our own, and the BMP Suite beside the
# project, read in place (skipped when absent).
set(picture_dir ${PROJECT_SOURCE_DIR}/src/picture)
nimbrel_fuzz(fuzz_picture
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_picture.cpp
    ${picture_dir}/picture.cpp ${picture_dir}/painting.cpp ${picture_dir}/bmp_read.cpp
    ${picture_dir}/bmp_write.cpp ${picture_dir}/metafile.cpp
  LIBS nimbrel_grid nimbrel_common Qt6::Gui
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/fuzz_picture ${PROJECT_SOURCE_DIR}/../shared/testdata/bmpsuite)
