# The world save weather reader against a line-by-line reading, and each
# line read piece by piece against the whole line; their sources
# are compiled into the target for libFuzzer's coverage.
set(_ini ${PROJECT_SOURCE_DIR}/src/ini)
nimbrel_fuzz(fuzz_weather
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_weather.cpp ${_ini}/ini_text.cpp ${PROJECT_SOURCE_DIR}/src/server/world_weather.cpp
    ${PROJECT_SOURCE_DIR}/src/server/server_line.cpp
  LIBS nimbrel_server
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/fuzz_weather)
