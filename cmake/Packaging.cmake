# `make package`: a Debian package of what `cmake --install` installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimbrel)
set(CPACK_PACKAGE_VENDOR "The Nimbrel developers")
set(CPACK_PACKAGE_CONTACT "The Nimbrel developers <nimbrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-sector weather editor for a game server's world")
# Lines under 80 characters, as Debian's tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Nimbrel sets the weather of a game server's world sector by sector: pick\n"
  "sectors on a map, choose a rain chance and a cold chance, save them into a\n"
  "settings file and carry them into the server's world save without touching\n"
  "anything else in it.\n"
  "\n"
  "nimbrel-cli does the same from a shell, for servers without a desktop.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://nimbrel.example.org")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not found by dpkg-shlibdeps: Qt loads its window-system plugin at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, bash-completion")
# Files and folders as Debian wants them whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The installed programs resolve every symbol at start-up, so their
# relocation tables can be read-only from then on (Debian's hardening).
foreach(program nimbrel nimbrel-cli nimbrel-cli-picture)
  target_link_options(${program} PRIVATE "LINKER:-z,relro,-z,now")
endforeach()
