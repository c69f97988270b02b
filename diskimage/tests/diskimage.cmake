zlv_add_test(diskimage_factory_test ${CMAKE_CURRENT_LIST_DIR}/DiskImageFactoryTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_plain_test ${CMAKE_CURRENT_LIST_DIR}/DiskImagePlainTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_fileio_test ${CMAKE_CURRENT_LIST_DIR}/FileIoTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_result_test ${CMAKE_CURRENT_LIST_DIR}/DiskImageResultTest.cpp LIBS zlvdiskimage)

# Test-only tool over the library, driven by the shell tests against qemu-img.
add_executable(zlv-dimgtool ${CMAKE_CURRENT_LIST_DIR}/DiskImageTool.cpp)
target_link_libraries(zlv-dimgtool PRIVATE zlvdiskimage)
foreach(case info compare convert resize expanding locked diskfull closeorder)
  zlv_add_script_test(dimgtool.${case} ${CMAKE_CURRENT_LIST_DIR}/dimgtool_test.sh ${case} $<TARGET_FILE:zlv-dimgtool>)
endforeach()
zlv_add_test(diskimage_crafted_header_test ${CMAKE_CURRENT_LIST_DIR}/CraftedHeaderTest.cpp LIBS zlvdiskimage)
add_dependencies(diskimage_crafted_header_test zlv-dimgtool)
zlv_add_test(diskimage_comp_test ${CMAKE_CURRENT_LIST_DIR}/DiskImageCompTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_kvparser_test ${CMAKE_CURRENT_LIST_DIR}/KeyValueDataParserTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_vhd_test ${CMAKE_CURRENT_LIST_DIR}/VHDDynamicTest.cpp LIBS zlvdiskimage)
zlv_add_test(diskimage_vmdk_test ${CMAKE_CURRENT_LIST_DIR}/VMDKSparseImageTest.cpp LIBS zlvdiskimage)
foreach(case vhd-peer vmdk-peer vmdk-ours vmdk-refused)
  add_test(NAME dimgtool.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/vhdvmdk_test.sh ${case} $<TARGET_FILE:zlv-dimgtool>)
endforeach()
set_tests_properties(dimgtool.vhd-peer PROPERTIES LABELS long)
# Every input an image fuzzer stopped on stays as a named file and is replayed.
zlv_add_test(diskimage_fuzz_regression_test ${CMAKE_CURRENT_LIST_DIR}/ImageFuzzRegressionTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/../fuzz/ImageFuzzInput.cpp LIBS zlvdiskimage)
