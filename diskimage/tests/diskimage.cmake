zlv_add_test(diskimage_factory_test ${CMAKE_CURRENT_LIST_DIR}/DiskImageFactoryTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_plain_test ${CMAKE_CURRENT_LIST_DIR}/DiskImagePlainTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_fileio_test ${CMAKE_CURRENT_LIST_DIR}/FileIoTest.cpp LIBS zlvdiskimage)

# Test-only tool over the library, driven by the shell tests against qemu-img.
add_executable(zlv-dimgtool ${CMAKE_CURRENT_LIST_DIR}/DiskImageTool.cpp)
target_link_libraries(zlv-dimgtool PRIVATE zlvdiskimage)
foreach(case info compare convert resize expanding locked diskfull)
  add_test(NAME dimgtool.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dimgtool_test.sh ${case} $<TARGET_FILE:zlv-dimgtool>)
endforeach()
zlv_add_test(diskimage_comp_test ${CMAKE_CURRENT_LIST_DIR}/DiskImageCompTest.cpp LIBS zlvdiskimage)
