zlv_add_test(UpdateDocumentsTest ${CMAKE_CURRENT_LIST_DIR}/UpdateDocumentsTest.cpp)
zlv_add_test(DocumentRoundTripTest ${CMAKE_CURRENT_LIST_DIR}/DocumentRoundTripTest.cpp)
