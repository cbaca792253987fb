# INI parsing and writing: the streaming update against the in-memory
# document. The settings sources are compiled into the target itself so
# that libFuzzer sees their coverage.
set(_settings ${PROJECT_SOURCE_DIR}/src/settings)
nimbrel_fuzz(fuzz_ini
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ini.cpp
          ${_settings}/ini_text.cpp ${_settings}/ini_document.cpp ${_settings}/world_update.cpp
  LIBS nimbrel_settings
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/fuzz_ini)
# The plain rule it is checked against is the tests' own.
foreach(t fuzz_ini fuzz_ini_seeds)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  endif()
endforeach()
