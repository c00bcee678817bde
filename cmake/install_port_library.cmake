# Run by the install, after the program and the port libraries are in
# place: points the installed program at its library directory, and makes
# one library the default (granting the program its capability where that
# is the direct one).
set(program "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bin_dir}/sendword")
set(libraries "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${library_dir}")
# The prefix installed to, as given then (cmake --install --prefix, or a
# package's own), without DESTDIR: where the tree is finally installed.
set(installed_runpath "${CMAKE_INSTALL_PREFIX}/${library_dir}")
string(LENGTH "${build_runpath}" room)
string(LENGTH "${installed_runpath}" needed)
if(needed GREATER room)
  message(FATAL_ERROR "the install prefix is too long: ${installed_runpath} does not fit in the program's RUNPATH")
endif()
file(RPATH_CHANGE FILE "${program}" OLD_RPATH "${build_runpath}" NEW_RPATH "${installed_runpath}")
# The install's own default, not an administrator's choice; a staged tree
# (DESTDIR: a package, an image) gets its capability where it is finally
# installed.
set(how install)
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  set(how staged)
endif()
execute_process(COMMAND sh "${libraries}/grant-port-access" "${program}" "${libraries}" ${port_library} ${how}
  COMMAND_ERROR_IS_FATAL ANY)
