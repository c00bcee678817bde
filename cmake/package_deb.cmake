# The Debian package, sendword_<version>_<arch>.deb (cpack -G DEB in the
# build folder, or the package target): the install under /usr (the manual
# page with it), and Debian's copyright and changelog. The default port
# library, and the program's capability that direct I/O needs, are made by
# the postinst where the package is installed. Included from the Linux part
# of CMakeLists.txt, after its install rules; the one include(CPack) at the
# end of that file writes the settings out, for every platform's package.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No address of the project's own yet: a reserved domain, never a stranger's.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The sendword developers <sendword@example.org>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "send one word to a device on the parallel port
sendword reads one white-space-delimited word of at most 99 bytes from
standard input and sends it to a device on the PC parallel port at I/O
base 0x378: a length byte, then the word, four bits at a time under a
strobe/acknowledge handshake.

It reaches the port through a port library of its own. The default is
direct port I/O, for which the program is given CAP_SYS_RAWIO and may be
run by the members of group lp; where that cannot be granted, the kernel's
ppdev driver. A simulated device that records what it received is included
for trying it without hardware.")
# From the binaries (dpkg-shlibdeps, which needs file and dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst grants the capability with setcap, and falls back to ppdev
# without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcap2-bin)
set(CPACK_STRIP_FILES ON)

set(package_library_dir ${CPACK_PACKAGING_INSTALL_PREFIX}/${library_dir})
set(package_program ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sendword)
set(maintainer_scripts "")
foreach(script postinst prerm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY)
  list(APPEND maintainer_scripts ${CMAKE_BINARY_DIR}/debian/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${maintainer_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Read by the staging script below, which CPack runs on the installed tree
# before it makes the package of it.
set(CPACK_SENDWORD_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_SENDWORD_LIBRARY_DIR ${package_library_dir})
set(CPACK_SENDWORD_DOC_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/sendword)
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_deb_staging.cmake)
