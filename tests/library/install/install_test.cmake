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
string(STRIP "${output}" cpp_output)

# The Python package installed with pip (no index, no build isolation) into a virtual environment
# that sees Debian's packages, from a copy of python/ so that the build leaves nothing in the
# source tree; it finds the library beside the installed program on the PATH.
if(EXISTS /usr/bin/python3)
  execute_process(COMMAND /usr/bin/python3 -c "import venv, ensurepip, setuptools, numpy" RESULT_VARIABLE have_python)
  if(have_python EQUAL 0)
    file(COPY ${SOURCE}/python/pyproject.toml ${SOURCE}/python/plumex DESTINATION ${scratch}/python_copy
         PATTERN __pycache__ EXCLUDE)
    run("making the virtual environment" /usr/bin/python3 -m venv --system-site-packages ${scratch}/venv)
    file(WRITE ${scratch}/check.py
         "import plumex, plumex.model as pm\n"
         "m = plumex.Model()\n"
         "m.initialize('${SOURCE}/examples/pumping_well.dat')\n"
         "m.update_until(m.get_end_time())\n"
         "print(pm.find_library(), m.value('head').shape, pm.__file__)\n")
    run("pip install" ${scratch}/venv/bin/python -m pip install --no-index --no-build-isolation --quiet
        ${scratch}/python_copy)
    run("the installed package" ${CMAKE_COMMAND} -E env --unset=PLUMEX_LIBRARY --unset=PYTHONPATH
        "PATH=${scratch}/prefix/bin:$ENV{PATH}"
        ${scratch}/venv/bin/python ${scratch}/check.py)
    if(NOT output MATCHES "^${scratch}/prefix/lib[^ ]*/libplumex.so [(]10, 12[)] ${scratch}/venv/")
      message(FATAL_ERROR "the installed package said: ${output}")
    endif()
    string(STRIP "${output}" python_output)
    set(cpp_output "${cpp_output} and the Python package found ${python_output}")
  else()
    message(STATUS "the Python package's install is not tried: python3-venv, -setuptools or -numpy missing")
  endif()
endif()
file(REMOVE_RECURSE ${scratch})
message(STATUS "installed, built against and ran: ${cpp_output}")
