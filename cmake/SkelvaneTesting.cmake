# skelvane_add_test(<name> LABEL unit|integration|gui SOURCES ... LIBS ... [TIMEOUT s])
# One QtTest executable registered with CTest. GUI tests run on the offscreen platform.
function(skelvane_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|integration|gui)$")
    message(FATAL_ERROR "skelvane_add_test(${name}): LABEL must be unit, integration or gui")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    SKELVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SKELVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    SKELVANE_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  skelvane_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen")
  set(labels ${T_LABEL})
  if(WIN32)
    # Run under Wine (the cross-compiling emulator), whose start and slower file system need more
    # time; Wine's prefix carries the offscreen platform.
    list(APPEND labels windows)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 2")
  endif()
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    # ThreadSanitizer runs the unoptimised tests five to fifteen times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
