# Installing (`make install`, `cmake --install BUILD --prefix P`): the two
# programs, their manual pages, compressed as Debian keeps them, and the
# documents with the sample image. The Debian package (`make package`,
# debian/) installs the same through these rules.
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
# changelog, both made from the project's own files, for a plain install;
# the Debian package has its own (debian/copyright, debian/changelog).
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
