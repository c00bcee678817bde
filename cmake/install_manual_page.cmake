# Run by the install: writes the manual page from the prefix installed to
# (cmake --install --prefix, or a package's own), as the program's RUNPATH
# is written, so that the page names the files where they are. Compressed,
# as man finds it and Debian wants it; gzip -n puts no name or time in it.
# In roff a backslash is \e, and a hyphen that is to stay one in a path \-.
function(roff_text variable text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
roff_text(page_program "${CMAKE_INSTALL_PREFIX}/${bin_dir}/sendword")
roff_text(page_library_dir "${CMAKE_INSTALL_PREFIX}/${library_dir}")
# Written in a folder of this install's own, as installs from one build
# folder to other places (cpack's, say) may run at the same time.
string(SHA1 install_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(page_folder "${build_dir}/manual-page-${install_key}")
configure_file("${source_dir}/docs/sendword.1.in" "${page_folder}/sendword.1" @ONLY)
execute_process(COMMAND gzip -9nf "${page_folder}/sendword.1" COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL "${page_folder}/sendword.1.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${man_dir}/man1"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE_RECURSE "${page_folder}")
