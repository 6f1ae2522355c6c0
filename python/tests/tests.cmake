# The Python package's suites of decks, runs and ensembles (python/tests), one CTest test each, run
# by run_tests.py against the program built here (skipped when Debian's packages are missing).
foreach(suite deck run summary ensemble cluster calibrate plot)
  add_test(NAME python.${suite} COMMAND /usr/bin/python3 -B ${CMAKE_SOURCE_DIR}/python/tests/run_tests.py test_${suite})
  set_tests_properties(python.${suite} PROPERTIES ENVIRONMENT "PLUMEX=$<TARGET_FILE:plumex>;MPLBACKEND=Agg"
                                                  SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS python)
endforeach()
# The Slurm job script of docs/ensembles.md under a Slurm started by the test (test_slurm.py exits 77
# with a message when Slurm or munge is not installed: `.ci/install --slurm`).
add_test(NAME python.slurm COMMAND /usr/bin/python3 -B ${CMAKE_SOURCE_DIR}/python/tests/test_slurm.py)
set_tests_properties(python.slurm PROPERTIES ENVIRONMENT "PLUMEX=$<TARGET_FILE:plumex>;MPLBACKEND=Agg"
                                             SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS python)

# The model in this process (python/plumex/model.py over libplumex through ctypes). Not under the
# sanitizers: a library built with them cannot be loaded into a Python that was not.
if(NOT PLUMEX_SANITIZE)
  add_test(NAME python.model COMMAND /usr/bin/python3 -B ${CMAKE_SOURCE_DIR}/python/tests/run_tests.py test_model)
  set_tests_properties(python.model PROPERTIES
                       ENVIRONMENT "PLUMEX=$<TARGET_FILE:plumex>;PLUMEX_LIBRARY=$<TARGET_FILE:plumex_shared>;MPLBACKEND=Agg"
                       SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS python)
endif()
