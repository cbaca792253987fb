# The Windows download: nimbrel-cli.exe (stripped) and a README for Windows
# users, with Windows line ends, in
# build/windows/nimbrel-cli-<version>-win64.zip. `make windows` builds it.
set(_name nimbrel-cli-${PROJECT_VERSION}-win64)
set(_zip ${CMAKE_BINARY_DIR}/${_name}.zip)
set(_stage ${CMAKE_BINARY_DIR}/zip/${_name})
configure_file(${PROJECT_SOURCE_DIR}/data/windows/README.txt.in ${CMAKE_BINARY_DIR}/zip/README.txt
  @ONLY NEWLINE_STYLE CRLF)
if(nimbrel-cli IN_LIST NIMBREL_WINDOWS_PENDING_TARGETS)
  # Until it links: its libraries, those parts that build, and a word why
  # there is no zip.
  add_custom_target(windows_zip
    COMMAND ${CMAKE_COMMAND} -E echo
      "nimbrel-cli.exe does not build for Windows yet (cmake/WindowsPending.cmake): built what does, no zip"
    VERBATIM)
  add_dependencies(windows_zip nimbrel_cli)
else()
  add_custom_command(OUTPUT ${_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage} ${_zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
    COMMAND ${CMAKE_STRIP} -o ${_stage}/nimbrel-cli.exe $<TARGET_FILE:nimbrel-cli>
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/zip/README.txt ${_stage}/README.txt
    COMMAND ${CMAKE_COMMAND} -E tar cf ${_zip} --format=zip ${_name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/zip
    DEPENDS nimbrel-cli ${CMAKE_BINARY_DIR}/zip/README.txt
    COMMENT "Packing ${_name}.zip"
    VERBATIM)
  add_custom_target(windows_zip DEPENDS ${_zip})
endif()
