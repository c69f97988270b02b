foreach(case whole layouts no-gpt no-gpt-pv no-gpt-layouts resume sector-size)
  zlv_add_script_test(migtool.select-all.${case} ${CMAKE_CURRENT_LIST_DIR}/select_all_test.sh ${case}
                      $<TARGET_FILE:zlv-migtool> ${CMAKE_SOURCE_DIR}/testsupport/peers/rdi_peer.py
                      $<TARGET_FILE:zlv-dimgtool>)
endforeach()
zlv_add_test(migration_entries_test ${CMAKE_CURRENT_LIST_DIR}/DiskEntriesTest.cpp LIBS zlvmigtestkit)
zlv_add_test(migration_registry_test ${CMAKE_CURRENT_LIST_DIR}/RegistryTest.cpp LIBS zlvmigtestkit APP core)
