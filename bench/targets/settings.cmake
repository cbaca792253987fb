# Settings engine: hover look-up, "Set !" at growing list lengths, apply's
# settings phase, and the
# programs that bench/scripts/apply_vs_cp.sh drives.
nimbrel_bench(bench_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_settings.cpp LIBS nimbrel_update)
# The update plan is compared with the grid walk the tests hold as its rule.
target_include_directories(bench_settings PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

add_executable(gen_world_save ${CMAKE_CURRENT_SOURCE_DIR}/gen_world_save.cpp)
nimbrel_target(gen_world_save)
add_executable(measure ${CMAKE_CURRENT_SOURCE_DIR}/measure.cpp)
nimbrel_target(measure)
add_executable(durable_replace ${CMAKE_CURRENT_SOURCE_DIR}/durable_replace.cpp)
nimbrel_target(durable_replace)
