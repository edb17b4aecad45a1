# The listing goes through the started program, which the end-to-end harness of the test
# build starts: without the tests the benchmark is left out (bench/bench_items.sh builds it).
if(TARGET ulvo_e2e)
  target_link_libraries(bench_items PRIVATE ulvo_e2e ulvo_config ulvo_storage ulvo_db_sqlite ulvo_localdb
                        SQLite::SQLite3)
  add_dependencies(bench_items ulvo-api-file)
else()
  set_target_properties(bench_items PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
