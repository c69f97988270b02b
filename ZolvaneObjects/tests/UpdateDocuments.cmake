zlv_add_test(UpdateDocumentsTest ${CMAKE_CURRENT_LIST_DIR}/UpdateDocumentsTest.cpp)
