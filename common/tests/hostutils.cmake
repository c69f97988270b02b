# File helpers, host queries and the storage-client loader.
zlv_add_test(file_helpers_test
  ${CMAKE_CURRENT_LIST_DIR}/FileHelperTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimpleFileHelperTest.cpp)

# Makes its mounts in a private mount namespace of its own process.
zlv_add_test(mount_classification_test ${CMAKE_CURRENT_LIST_DIR}/MountClassificationTest.cpp)

zlv_add_test(fs_type_table_test ${CMAKE_CURRENT_LIST_DIR}/FsTypeTableTest.cpp)

zlv_add_test(host_utils_test
  ${CMAKE_CURRENT_LIST_DIR}/HostUtilsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandRunTest.cpp)
