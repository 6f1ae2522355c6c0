# The Python package's tests (python/tests), run with Debian's python3 against the program built
# here. Included from the top CMakeLists.txt when the tests are built.
find_program(PLUMEX_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PLUMEX_PYTHON3)
  message(STATUS "No /usr/bin/python3: the Python package's tests are not registered")
else()
  foreach(suite deck run summary ensemble cluster)
    add_test(NAME python.${suite}
             COMMAND ${CMAKE_COMMAND} -E env PLUMEX_EXE=$<TARGET_FILE:plumex>
                     ${PLUMEX_PYTHON3} -m unittest -v test_${suite}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/python/tests)
    set_tests_properties(python.${suite} PROPERTIES TIMEOUT 900 LABELS python)
  endforeach()
endif()
