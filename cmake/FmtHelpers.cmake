# fmt_add_test(NAME SOURCES src... [LIBS lib...])
# One GoogleTest executable per component, linked against the static library
# (so internal steps are reachable) and the test support library.
function(fmt_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE format_static fmt_testsupport GTest::gtest_main GTest::gmock ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    FMT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FMT_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # Test sources are heavy on templates and light on work: unoptimised they
  # compile in half the time; the library and the support code stay optimised.
  target_compile_options(${name} PRIVATE -O0)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
