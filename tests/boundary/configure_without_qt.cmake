# The project configures with NIMBREL_QT=OFF and then looks for no part of
# Qt: a find_package(Qt6) or a Qt target outside the guarded parts fails
# here, without building anything (`make noqt` builds and tests it all).
file(REMOVE_RECURSE ${WORKDIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORKDIR} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
    -DNIMBREL_QT=OFF -DNIMBREL_TESTS=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring with NIMBREL_QT=OFF failed:\n${out}\n${err}")
endif()
file(STRINGS ${WORKDIR}/CMakeCache.txt qt REGEX "^Qt6[A-Za-z]*_DIR:")
file(REMOVE_RECURSE ${WORKDIR})
if(qt)
  message(FATAL_ERROR "a build without Qt still looked for it: ${qt}")
endif()
