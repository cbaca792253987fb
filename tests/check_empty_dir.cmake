# Fails when DIR holds anything, naming what; with RESET, empties it first.
if(RESET)
  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR})
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${DIR} ${DIR}/*)
if(left)
  message(FATAL_ERROR "a test wrote outside its scratch folder, into the tests' working folder ${DIR}: ${left}")
endif()
