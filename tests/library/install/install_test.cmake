# Installs the build BUILD into a scratch prefix, builds the user's project of this folder against
# it and runs it on an example deck; fails when any step fails or the program says something else.
set(scratch ${BUILD}/library_install_test)
file(REMOVE_RECURSE ${scratch})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${scratch}/prefix)
foreach(f bin/plumex include/plumex/bmi.h)
  if(NOT EXISTS ${scratch}/prefix/${f})
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()
run("configuring the user's project" ${CMAKE_COMMAND} -S ${SOURCE}/tests/library/install -B ${scratch}/user
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${scratch}/prefix -DCMAKE_BUILD_TYPE=Release)
run("building the user's project" ${CMAKE_COMMAND} --build ${scratch}/user)
run("the user's program" ${scratch}/user/user ${SOURCE}/examples/pumping_well.dat)
if(NOT output MATCHES "^plumex ran to [0-9.]+ s on 120 nodes")
  message(FATAL_ERROR "the user's program said: ${output}")
endif()
file(REMOVE_RECURSE ${scratch})
message(STATUS "installed, built against and ran: ${output}")
