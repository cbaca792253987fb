# What does not build for Windows yet (the cross build, cmake/mingw-w64-x86_64.cmake).
# A pending source is left out of every target that lists it; a pending
# target is left out of the build, and its test shows as disabled in ctest.
# The rest builds and its tests run under wine (`make windows-test`).
# Take an entry out as soon as its file or target builds.

# Sources, with what mingw-w64 lacks for each (GCC 12, mingw-w64 10).
set(NIMBREL_WINDOWS_PENDING_SOURCES
  # Nothing: every test source builds for Windows. A test whose body needs
  # what Windows has no form of stands in `#ifndef _WIN32` in its file,
  # with the reason beside it.
)

# Programs that do not link (or have no source left), and why.
set(NIMBREL_WINDOWS_PENDING_TARGETS
)

# A file renamed or removed must leave the list too, or the list stops
# saying what is left to port.
foreach(source ${NIMBREL_WINDOWS_PENDING_SOURCES})
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${source})
    message(FATAL_ERROR "${source} is listed in cmake/WindowsPending.cmake but does not exist")
  endif()
endforeach()

# Leaves the pending sources out of every target below DIR, and the pending
# targets out of the build; run once every target is defined.
function(nimbrel_windows_leave_out dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    nimbrel_windows_leave_out(${sub})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    # A pending target still builds when named (--target), from the sources
    # it has that are ported: their cases run while the rest waits.
    set(pending FALSE)
    if(t IN_LIST NIMBREL_WINDOWS_PENDING_TARGETS)
      set_property(TARGET ${t} PROPERTY EXCLUDE_FROM_ALL TRUE)
      set(pending TRUE)
    endif()
    get_target_property(sources ${t} SOURCES)
    if(NOT sources)
      continue()
    endif()
    get_target_property(source_dir ${t} SOURCE_DIR)
    set(kept)
    set(left_out FALSE)
    foreach(s ${sources})
      if(s MATCHES "^\\$<")
        list(APPEND kept ${s})
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE abs)
      cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
      if(rel IN_LIST NIMBREL_WINDOWS_PENDING_SOURCES)
        set(left_out TRUE)
      else()
        list(APPEND kept ${abs})
      endif()
    endforeach()
    if(NOT left_out)
      continue()
    endif()
    if(NOT kept AND pending)
      continue()
    endif()
    if(NOT kept)
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "STATIC_LIBRARY")
        message(FATAL_ERROR "${t} has no source left for Windows: add it to NIMBREL_WINDOWS_PENDING_TARGETS")
      endif()
      # An empty library still stands, so each program that needs one of its
      # symbols names it when it fails to link.
      set(kept ${CMAKE_BINARY_DIR}/windows_pending_empty.cpp)
      file(CONFIGURE OUTPUT ${kept} CONTENT "// Every source of this library is still pending for Windows.\n")
    endif()
    set_property(TARGET ${t} PROPERTY SOURCES ${kept})
  endforeach()
endfunction()
