# Read by ctest: registers one test per test function of a QtTest binary, as the binary
# lists them, so that ctest -j runs the window tests side by side and a failure or a hang
# names its function. Set before inclusion: uibinary, uiname, uienv (a list of NAME=VALUE),
# uitimeout.

# The listing runs in the tests' environment; ctest's own, which every test inherits, is put
# back afterwards.
set(kept "")
foreach(entry IN LISTS uienv)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} var)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 value)
  if(DEFINED ENV{${var}})
    list(APPEND kept "${var}=$ENV{${var}}")
  else()
    list(APPEND kept "${var}")
  endif()
  set(ENV{${var}} "${value}")
endforeach()

set(functions "")
if(EXISTS "${uibinary}")
  execute_process(COMMAND "${uibinary}" -functions
    OUTPUT_VARIABLE listed RESULT_VARIABLE status ERROR_QUIET TIMEOUT 60)
  if(status EQUAL 0)
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listed}")
  endif()
endif()

foreach(entry IN LISTS kept)
  string(FIND "${entry}" "=" at)
  if(at EQUAL -1)
    unset(ENV{${entry}})
  else()
    string(SUBSTRING "${entry}" 0 ${at} var)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 value)
    set(ENV{${var}} "${value}")
  endif()
endforeach()

if(functions)
  foreach(f IN LISTS functions)
    string(REPLACE "()" "" f "${f}")
    add_test("${uiname}.${f}" "${uibinary}" "${f}")
    set_tests_properties("${uiname}.${f}" PROPERTIES ENVIRONMENT "${uienv}" TIMEOUT ${uitimeout})
  endforeach()
else()
  # Not built, or it cannot list itself: run it whole, so that the failure shows.
  add_test("${uiname}" "${uibinary}")
  set_tests_properties("${uiname}" PROPERTIES ENVIRONMENT "${uienv}" TIMEOUT ${uitimeout})
endif()
