# The open-writer check with a few hundred other processes holding files.
nimbrel_bench(bench_open_writers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_open_writers.cpp LIBS nimbrel_server)
