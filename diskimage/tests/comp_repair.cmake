zlv_add_test(diskimage_comp_repair_test ${CMAKE_CURRENT_LIST_DIR}/CompImageRepairTest.cpp LIBS zlvdiskimage)
add_test(NAME dimgtool.repair
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dimgtool_test.sh repair $<TARGET_FILE:zlv-dimgtool>)
