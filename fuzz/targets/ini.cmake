# INI parsing and writing: the streaming update against the in-memory
# document. The INI and update sources are compiled into the target itself so
# that libFuzzer sees their coverage.
set(_ini ${PROJECT_SOURCE_DIR}/src/ini)
nimbrel_fuzz(fuzz_ini
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ini.cpp
          ${_ini}/ini_text.cpp ${_ini}/ini_document.cpp ${PROJECT_SOURCE_DIR}/src/update/world_update.cpp
          ${PROJECT_SOURCE_DIR}/src/settings/sector_sections.cpp
  LIBS nimbrel_update
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/fuzz_ini)
# The plain rule it is checked against is the tests' own.
foreach(t fuzz_ini fuzz_ini_seeds)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  endif()
endforeach()
