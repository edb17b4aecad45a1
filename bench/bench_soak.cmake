# The soak replays a week of a pickup point through the started program and the fake services,
# which the end-to-end harness of the test build provides: without the tests it is left out
# (bench/bench_soak.sh builds it). It has a main of its own, as it drives the program for a
# long run rather than timing one operation.
if(TARGET ulvo_e2e)
  target_link_libraries(bench_soak PRIVATE ulvo_e2e ulvo_fakeremote ulvo_storage)
  add_dependencies(bench_soak ulvo-api-file)
else()
  set_target_properties(bench_soak PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
