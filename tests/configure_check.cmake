# Configures the project in fresh build directories as if GoogleTest were
# missing: left to itself, the configuration must succeed without the tests
# and with the benchmark tools; with -DBUILD_TESTING=ON it must fail.
# -DCORVAN_IBD=OFF and -DCORVAN_BENCH=OFF must leave corvan-ibd and the
# benchmark tools out, and CORVAN_IBD must take no other word than AUTO, ON
# or OFF.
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
if(NOT EXISTS "${dir}/bench")
  message(SEND_ERROR "tests_left_out: the benchmark tools were not configured")
endif()
configure(tests_required FALSE -DBUILD_TESTING=ON)

configure(parts_left_out TRUE -DCORVAN_IBD=OFF -DCORVAN_BENCH=OFF)
foreach(part ibd bench)
  if(EXISTS "${dir}/${part}")
    message(SEND_ERROR "parts_left_out: ${part}/ was configured")
  endif()
endforeach()
configure(ibd_misspelt FALSE -DCORVAN_IBD=AOTU)
if(NOT log MATCHES "CORVAN_IBD is 'AOTU': it takes AUTO, ON or OFF")
  message(SEND_ERROR "ibd_misspelt: no word of what CORVAN_IBD takes:\n${log}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
