# The date of the release: that of the changelog's top entry (a source
# export has no history to take it from), for the manual page and the
# package's time stamps, never the time of the build. Sets release_date
# (YYYY-MM-DD, as the entry writes it) and release_time (seconds since the
# epoch, for SOURCE_DATE_EPOCH).
set(changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES
   ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
  message(FATAL_ERROR "${changelog}: the top entry's date is not \"Day, D Mon YYYY hh:mm:ss +hhmm\": ${trailer}")
endif()
# Each two-digit number as "1NN - 100", as a leading zero would read as octal.
set(day ${CMAKE_MATCH_1})
set(month_name ${CMAKE_MATCH_2})
set(year ${CMAKE_MATCH_3})
math(EXPR local_seconds "(1${CMAKE_MATCH_4} - 100) * 3600 + (1${CMAKE_MATCH_5} - 100) * 60 + 1${CMAKE_MATCH_6} - 100")
math(EXPR offset "${CMAKE_MATCH_7}((1${CMAKE_MATCH_8} - 100) * 3600 + (1${CMAKE_MATCH_9} - 100) * 60)")
string(REGEX REPLACE "^0" "" day ${day})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${month_name}" month)
if(month LESS 0)
  message(FATAL_ERROR "${changelog}: the top entry's month ${month_name} is none")
endif()
math(EXPR month "${month} + 1")
# Days since 1970-01-01 in the Gregorian calendar, counting years from
# March, so that a leap day comes last.
if(month LESS_EQUAL 2)
  math(EXPR march_year "${year} - 1")
  math(EXPR march_month "${month} + 9")
else()
  set(march_year ${year})
  math(EXPR march_month "${month} - 3")
endif()
math(EXPR days "${march_year} * 365 + ${march_year} / 4 - ${march_year} / 100 + ${march_year} / 400
  + (153 * ${march_month} + 2) / 5 + ${day} - 1 - 719468")
math(EXPR release_time "${days} * 86400 + ${local_seconds} - (${offset})")
math(EXPR digits "${year} * 10000 + ${month} * 100 + ${day}")
string(REGEX REPLACE "^(....)(..)(..)$" "\\1-\\2-\\3" release_date ${digits})
