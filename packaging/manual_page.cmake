# Writes a manual page with the build's version and source date in its title
# line (.TH NAME SECTION "" "Pelorin" MANUAL becomes
# .TH NAME SECTION "2025-01-14" "Pelorin 2.3.28+git..." MANUAL):
#   cmake -DPAGE=<page> -DOUTPUT=<file> -DVERSION_FILE=<file>
#         -DSOURCE_DATE_FILE=<file> -P manual_page.cmake
file(STRINGS "${VERSION_FILE}" version LIMIT_COUNT 1)
file(STRINGS "${SOURCE_DATE_FILE}" epoch LIMIT_COUNT 1)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP date "%Y-%m-%d" UTC)
file(READ "${PAGE}" text)
string(REGEX REPLACE "(^|\n)(\\.TH [^ \n]+ [0-9]) \"\" \"Pelorin\"" "\\1\\2 \"${date}\" \"Pelorin ${version}\""
  page "${text}")
if(page STREQUAL text)
  message(FATAL_ERROR "${PAGE}: no title line .TH NAME SECTION \"\" \"Pelorin\"")
endif()
file(WRITE "${OUTPUT}" "${page}")
