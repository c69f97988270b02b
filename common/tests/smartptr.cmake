zlv_add_test(common_smartptr_test ${CMAKE_CURRENT_LIST_DIR}/SmartPtrTest.cpp)
