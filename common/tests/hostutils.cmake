# File helpers, host queries and the storage-client loader.
zlv_add_test(file_helpers_test
  ${CMAKE_CURRENT_LIST_DIR}/FileHelperTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimpleFileHelperTest.cpp)
