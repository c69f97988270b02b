zlv_add_test(BaseNodeTest ${CMAKE_CURRENT_LIST_DIR}/BaseNodeTest.cpp)
