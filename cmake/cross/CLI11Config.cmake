# CLI11 for the cross build. It is headers only, the same for any target,
# but Debian keeps them in /usr/include, which must not come before the
# mingw tree's own headers (it holds glibc's): a copy of just its folder
# stands in.
set(_nimbrel_cli11 ${CMAKE_BINARY_DIR}/cli11/include)
file(COPY /usr/include/CLI DESTINATION ${_nimbrel_cli11})
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_nimbrel_cli11})
endif()
set(CLI11_FOUND TRUE)
