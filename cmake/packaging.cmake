# Installing (`make install`, `cmake --install BUILD --prefix P`) and the
# Debian package (`make package`): the two programs, their manual pages,
# compressed as Debian keeps them, and the documents with the sample image.
include(GNUInstallDirs)
install(TARGETS fitsfloat fitsfloat-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(FITSFLOAT_MANUAL_PAGES "")
foreach(program fitsfloat fitsfloat-batch)
  add_custom_command(
    OUTPUT ${program}.1.gz
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/doc/${program}.1 > ${program}.1.gz
    DEPENDS doc/${program}.1
    COMMENT "Compressing the manual page of ${program}")
  list(APPEND FITSFLOAT_MANUAL_PAGES ${CMAKE_BINARY_DIR}/${program}.1.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${FITSFLOAT_MANUAL_PAGES})
install(FILES ${FITSFLOAT_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian's form of the license (/usr/share/doc/PACKAGE/copyright) and the
# changelog every package carries, both made from the project's own files.
file(READ LICENSE FITSFLOAT_LICENSE)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) the fitsfloat authors\n\n" ""
       FITSFLOAT_LICENSE_TERMS "${FITSFLOAT_LICENSE}")
string(REGEX REPLACE "\n\n" "\n.\n" FITSFLOAT_LICENSE_TERMS "${FITSFLOAT_LICENSE_TERMS}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" FITSFLOAT_LICENSE_TERMS " ${FITSFLOAT_LICENSE_TERMS}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: fitsfloat\n\n"
     "Files: *\n"
     "Copyright: 2026 the fitsfloat authors\n"
     "License: Expat\n"
     "${FITSFLOAT_LICENSE_TERMS}")
add_custom_command(
  OUTPUT changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/doc/changelog > changelog.gz
  DEPENDS doc/changelog)
add_custom_target(changelog ALL DEPENDS changelog.gz)
install(FILES README.md examples/sample16.fit ${CMAKE_BINARY_DIR}/copyright
              ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fitsfloat)
set(CPACK_PACKAGE_CONTACT "the fitsfloat authors <authors@fitsfloat.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert FITS images to 32-bit floating point")
# One string: a CMake list would join its lines with semicolons.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "fitsfloat reads a FITS image of any sample type (8-, 16-, 32- or 64-bit
integers, 32- or 64-bit floats) and writes it again as an image of 32-bit IEEE
floats, every pixel scaled by the image's
BSCALE and BZERO, with a log of what it read and wrote. It asks for the two
file names at the terminal, or reads them from standard input in scripts.
.
fitsfloat-batch converts many files at once, given on its command line,
each as fitsfloat converts it, into a directory of outputs with a log
beside each.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.fitsfloat.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded while the program runs, so the computed dependencies miss them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcfitsio10, zlib1g")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
