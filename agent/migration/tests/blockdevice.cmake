zlv_add_test(migration_blockdevice_test ${CMAKE_CURRENT_LIST_DIR}/BlockDeviceTest.cpp LIBS zlvmigration)
foreach(case params-512 params-4096 params-file transfers-512 transfers-4096 failures)
  zlv_add_script_test(migtool.${case} ${CMAKE_CURRENT_LIST_DIR}/migtool_block_test.sh ${case}
                      $<TARGET_FILE:zlv-migtool>)
endforeach()
