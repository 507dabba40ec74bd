# Adding a demuxer is one row in the list of demuxers and the demuxer's own
# file: a scratch copy of the public headers whose list starts with one row
# more, and stub files for the demuxers, are all it takes for the public
# header to declare the added descriptor (to a C89 host), for the dispatcher
# to ask it first, and for fmtprobe's output schema to name it.
# cmake -DSOURCE=ROOT -DWORK=DIR -DCC=C-COMPILER -DCXX=C++-COMPILER -P one_edit_test.cmake
include(${SOURCE}/cmake/FmtDemuxerList.cmake)
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/include/format DESTINATION ${WORK}/include)
set(list_header ${WORK}/include/format/fmt_demuxer_list.h)
fmt_demuxer_names(${list_header} listed)
list(GET listed 0 first_listed)

# The one edit.
file(READ ${list_header} text)
set(list_start "#define FMT_DEMUXER_LIST(FMT_DEMUXER)")
string(FIND "${text}" "${list_start}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no '${list_start}' in ${list_header}")
endif()
string(REPLACE "${list_start}"
  "${list_start} \\\n    FMT_DEMUXER(Scratch7, \"scratch7\", kDispatcher, kUrlText, \"a stub\")" text "${text}")
file(WRITE ${list_header} "${text}")

set(failures 0)
macro(fail message)
  message("FAIL: ${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

fmt_write_output_schema(${list_header} ${SOURCE}/host/fmtprobe/output.schema.json.in ${WORK}/output.schema.json)
file(READ ${WORK}/output.schema.json schema)
string(JSON named ERROR_VARIABLE error GET "${schema}" definitions source properties demuxer enum)
if(error)
  fail("the schema's demuxer names: ${error}")
elseif(NOT named MATCHES "^\\[[ \n]*\"scratch7\",[ \n]*\"${first_listed}\",")
  fail("the schema names ${named}")
endif()

set(here ${CMAKE_CURRENT_LIST_DIR})
set(includes -I${WORK}/include -I${SOURCE})
foreach(step
    "${CC};-std=c89;-pedantic-errors;-Wall;-Werror;${includes};-c;${here}/host.c;-o;${WORK}/host.o"
    "${CXX};-std=c++17;${includes};-c;${here}/demuxers_stub.cpp;-o;${WORK}/demuxers_stub.o"
    "${CXX};-std=c++17;${includes};-c;${SOURCE}/plugin/svr_demuxer.cpp;-o;${WORK}/svr_demuxer.o"
    "${CXX};${WORK}/host.o;${WORK}/demuxers_stub.o;${WORK}/svr_demuxer.o;-o;${WORK}/host")
  execute_process(COMMAND ${step} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message("${out}")
    message(FATAL_ERROR "FAIL: ${step}")
  endif()
endforeach()
execute_process(COMMAND ${WORK}/host RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "opened by scratch7, declared scratch7\nchain scratch7 ${first_listed} ")
  fail("the scratch host answered ${status}: ${out}")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "one edit: ${failures} failed")
endif()
message("one edit: the added row is declared, dispatched first and in the schema")
