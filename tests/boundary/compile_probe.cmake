# A file that includes only standard headers compiles with the library's
# include path; one that includes a Qt header does not.
file(MAKE_DIRECTORY ${WORKDIR})
set(flags -std=c++20 -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()

file(WRITE ${WORKDIR}/plain.cpp "#include <string>\nint main() { return 0; }\n")
execute_process(COMMAND ${COMPILER} ${flags} ${WORKDIR}/plain.cpp RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "control probe failed to compile: ${err}")
endif()

foreach(header QtCore/QString QString QtGui/QImage QtWidgets/QWidget)
  file(WRITE ${WORKDIR}/qt.cpp "#include <${header}>\nint main() { return 0; }\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${WORKDIR}/qt.cpp RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "<${header}> compiles with this library's include path")
  endif()
endforeach()
