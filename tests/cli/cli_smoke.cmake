# The real nimbrel-cli (under EMULATOR where cross-built) on a CRLF world
# save holding ^Z bytes: apply --backup writes EXPECTED byte for byte and
# keeps the old save as .bak; restore puts the old bytes back and keeps the
# applied ones under .bak.
#   cmake -DCLI=... -DDATA=... -DWORK=... [-DEMULATOR=a;b] -P cli_smoke.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(f settings.scp world.scp)
  file(COPY_FILE ${DATA}/${f} ${WORK}/${f})
endforeach()

function(run)
  execute_process(COMMAND ${EMULATOR} ${CLI} ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nimbrel-cli ${ARGN}: exit ${rc}\n${out}${err}")
  endif()
endfunction()

function(same file expected what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${file} ${expected} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${what}: ${file} differs from ${expected}")
  endif()
endfunction()

# Names relative to the working folder: a Windows program under wine would
# take a Unix path for one on its current drive.
run(apply --settings settings.scp --world world.scp --backup)
same(world.scp ${DATA}/expected.scp "apply")
same(world.scp.bak ${DATA}/world.scp "apply's backup")
run(restore --world world.scp)
same(world.scp ${DATA}/world.scp "restore")
same(world.scp.bak ${DATA}/expected.scp "restore's backup")
file(GLOB left RELATIVE ${WORK} ${WORK}/.*)
if(left)
  message(FATAL_ERROR "hidden files left beside the save: ${left}")
endif()
file(REMOVE_RECURSE ${WORK})
