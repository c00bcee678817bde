# Run by CPack on the tree it installed for the Debian package, before it
# makes the package of it (CPACK_PRE_BUILD_SCRIPTS).
set(root "${CPACK_TEMPORARY_DIRECTORY}")

# The default port library is the postinst's to make, where it can tell
# whether the program may be given its capability; a file that the
# postinst changes is not one that dpkg should own.
file(REMOVE "${root}${CPACK_SENDWORD_LIBRARY_DIR}/libinpout32.so")

# Debian's copyright file and changelog, in the package only. The package
# is native (its version has no Debian revision: the project packages
# itself), so the changelog is changelog.gz, not changelog.Debian.gz.
set(doc "${root}${CPACK_SENDWORD_DOC_DIR}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_SENDWORD_SOURCE_DIR}/packaging/debian/copyright" "${doc}/copyright")
execute_process(COMMAND gzip -9n -c "${CPACK_SENDWORD_SOURCE_DIR}/packaging/debian/changelog"
  OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${doc}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
