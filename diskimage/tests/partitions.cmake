# Partition tables, host disks as images and descriptor passing.
zlv_add_test(diskimage_partition_test ${CMAKE_CURRENT_LIST_DIR}/PartitionTest.cpp LIBS zlvdiskimage ZLIB::ZLIB)
zlv_add_test(diskimage_hostdisk_test ${CMAKE_CURRENT_LIST_DIR}/HostDiskTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_ipcfileopen_test ${CMAKE_CURRENT_LIST_DIR}/IPCFileOpenTest.cpp LIBS zlvdiskimage)
target_compile_definitions(diskimage_ipcfileopen_test PRIVATE
                           ZLV_FDPEER="${CMAKE_CURRENT_LIST_DIR}/fdpeer.py")

foreach(case dos gpt hybrid loop)
  add_test(NAME dimgtool.partitions.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/partitions_test.sh ${case} $<TARGET_FILE:zlv-dimgtool>)
endforeach()
