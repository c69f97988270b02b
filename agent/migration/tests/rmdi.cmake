zlv_add_test(migration_rmdi_test ${CMAKE_CURRENT_LIST_DIR}/RmdiTest.cpp LIBS zlvmigration APP core LABELS concurrency)
foreach(case file-512 loop-4096 tls)
  zlv_add_script_test(migtool.rdi-copy.${case} ${CMAKE_CURRENT_LIST_DIR}/rdi_copy_test.sh ${case}
                      $<TARGET_FILE:zlv-migtool> ${CMAKE_SOURCE_DIR}/testsupport/peers/rdi_peer.py)
endforeach()
zlv_add_test(migration_clone_entries_test ${CMAKE_CURRENT_LIST_DIR}/CloneEntriesTest.cpp LIBS zlvmigration APP core)
zlv_add_test(migration_clone_thread_test ${CMAKE_CURRENT_LIST_DIR}/CloneThreadTest.cpp LIBS zlvmigration Qt5::Network
             APP core LABELS concurrency)
