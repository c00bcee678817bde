# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE):
# the entries' times are the release's, not the build's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_SENDWORD_RELEASE_TIME})
endif()
