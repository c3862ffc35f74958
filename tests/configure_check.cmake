# Configures the project in a fresh build directory as if GoogleTest were
# missing: left to itself, the configuration must succeed without the tests;
# with -DBUILD_TESTING=ON it must fail.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -P configure_check.cmake
function(configure name expect_success)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
                          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                          ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(expect_success AND NOT status EQUAL 0)
    message(SEND_ERROR "${name}: the configuration failed:\n${log}")
  elseif(NOT expect_success AND status EQUAL 0)
    message(SEND_ERROR "${name}: the configuration succeeded:\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
  set(dir "${dir}" PARENT_SCOPE)
endfunction()

configure(tests_left_out TRUE)
if(NOT log MATCHES "GoogleTest not found: the tests are not built")
  message(SEND_ERROR "tests_left_out: no word that the tests are left out:\n${log}")
endif()
if(EXISTS "${dir}/tests")
  message(SEND_ERROR "tests_left_out: the tests were configured")
endif()
configure(tests_required FALSE -DBUILD_TESTING=ON)
file(REMOVE_RECURSE "${WORK_DIR}")
