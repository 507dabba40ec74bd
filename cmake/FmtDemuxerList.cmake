# The demuxer names of the list of demuxers (include/format/fmt_demuxer_list.h),
# for what the build writes from them.

# fmt_demuxer_names(HEADER OUT): OUT is the list of the rows' names in the
# rows' order.  A row is read from the line where it starts:
# FMT_DEMUXER(Format, "name", ...; a test holds what is read against the
# rows as the compiler expands them.  Editing HEADER configures again.
function(fmt_demuxer_names header out)
  set(row_start "^[ \t]*FMT_DEMUXER\\([A-Za-z0-9_]+,[ \t]*\"([^\"]+)\"")
  file(STRINGS ${header} rows REGEX "${row_start}")
  # The rows' line continuations would escape the list's separators.
  string(REPLACE "\\" "" rows "${rows}")
  set(names)
  foreach(row IN LISTS rows)
    string(REGEX MATCH "${row_start}" matched "${row}")
    list(APPEND names "${CMAKE_MATCH_1}")
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no demuxer row found in ${header}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# fmt_write_output_schema(HEADER TEMPLATE OUTPUT): the JSON schema of the
# reference host's output, its "demuxer" names (@FMT_DEMUXER_NAMES_JSON@ in
# TEMPLATE) those of HEADER's rows.
function(fmt_write_output_schema header template output)
  fmt_demuxer_names(${header} names)
  list(TRANSFORM names PREPEND "\"")
  list(TRANSFORM names APPEND "\"")
  list(JOIN names ", " FMT_DEMUXER_NAMES_JSON)
  configure_file(${template} ${output} @ONLY)
endfunction()
