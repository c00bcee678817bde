# Run by the install, after the program and the port libraries are in
# place: points the installed program at its library directory, and makes
# one library the default (granting the program its capability where that
# is the direct one).
set(program "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bin_dir}/sendword")
set(libraries "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${library_dir}")
file(RPATH_CHANGE FILE "${program}" OLD_RPATH "${build_runpath}" NEW_RPATH "${installed_runpath}")
# A staged tree (DESTDIR: a package, an image) gets its capability where it
# is finally installed.
set(staged "")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  set(staged staged)
endif()
execute_process(COMMAND sh "${libraries}/grant-port-access" "${program}" "${libraries}" ${port_library} ${staged}
  COMMAND_ERROR_IS_FATAL ANY)
