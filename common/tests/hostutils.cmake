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

# Stand-ins for the storage cluster's client library: whole, and lacking one function. Each is
# named libdvk_client.so in a directory of its own.
foreach(variant full no_cluster_name)
  add_library(dvk_stand_in_${variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/DvkClientStandIn.c)
  target_include_directories(dvk_stand_in_${variant} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(dvk_stand_in_${variant} PROPERTIES OUTPUT_NAME dvk_client
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/dvk_${variant})
endforeach()
target_compile_definitions(dvk_stand_in_no_cluster_name PRIVATE DVK_WITHOUT_CLUSTER_NAME)

zlv_add_test(storage_client_loader_test ${CMAKE_CURRENT_LIST_DIR}/StorageClientLoaderTest.cpp LIBS ${CMAKE_DL_LIBS})
target_compile_definitions(storage_client_loader_test PRIVATE DVK_STAND_IN="$<TARGET_FILE:dvk_stand_in_full>")
add_dependencies(storage_client_loader_test dvk_stand_in_full)

zlv_add_test(storage_client_bad_symbol_test ${CMAKE_CURRENT_LIST_DIR}/StorageClientBadSymbolTest.cpp
  LIBS ${CMAKE_DL_LIBS})
target_compile_definitions(storage_client_bad_symbol_test
  PRIVATE DVK_STAND_IN="$<TARGET_FILE:dvk_stand_in_no_cluster_name>")
add_dependencies(storage_client_bad_symbol_test dvk_stand_in_no_cluster_name)

zlv_add_test(storage_client_missing_test ${CMAKE_CURRENT_LIST_DIR}/StorageClientMissingTest.cpp)
