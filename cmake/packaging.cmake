# Release packages, made by CPack from the install rules (scripts/package.sh
# runs both):
#
#   native build:          cpack -G DEB  ->  kestrino_<version>_<arch>.deb
#   32-bit MinGW build:    cpack -G ZIP  ->  kestrino-<version>-win32.zip
#
# The version comes from project() alone.
set(CPACK_PACKAGE_NAME kestrino)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Kestrino authors")
set(CPACK_PACKAGE_CONTACT "the Kestrino authors <dev@kestrino.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "switch the camera model of Nikon NEF raw files between D3 and D700")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrino turns the camera model of Nikon NEF raw files from \"NIKON D3\"
into \"NIKON D700\", or back. It changes three bytes inside the model
string, in place: the file keeps its length, every other byte, and its
times. It reads around the known faults that Nikon software wrote into
TIFF directories, and reports one line per file.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Values reach CPack as written, quotes and all.
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME kestrino-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME kestrino-${PROJECT_VERSION}-win32)
  endif()
  # The three files sit at the top of the zip, with no folder around them.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends as dpkg-shlibdeps finds it from the binary's shared libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
