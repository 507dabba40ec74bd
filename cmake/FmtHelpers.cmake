include(GoogleTest)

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
  # ctest lists every case as NAME.Suite.Case (parameter values left out of
  # the name: some print addresses), each run in its own process.
  # The cases are listed when ctest starts (PRE_TEST), so the build runs
  # no test binary (a cross build runs them only under its emulator).
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES NO_PRETTY_TYPES
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
