# The load run goes through the started program, which the end-to-end harness of the test
# build starts: without the tests it is left out (bench/bench_load.sh builds it). It has a main
# of its own, as it drives wrk rather than the benchmark library.
if(TARGET ulvo_e2e)
  target_link_libraries(bench_load PRIVATE ulvo_e2e ulvo_storage)
  add_dependencies(bench_load ulvo-api-file)
else()
  set_target_properties(bench_load PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
