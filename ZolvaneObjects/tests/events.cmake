zlv_add_test(EventDocumentTest ${CMAKE_CURRENT_LIST_DIR}/EventDocumentTest.cpp)
zlv_add_test(EventBinaryTest ${CMAKE_CURRENT_LIST_DIR}/EventBinaryTest.cpp APP core)
# Every input the fuzzer ever crashed on stays here as a named file and is replayed.
zlv_add_test(EventFuzzRegressionTest ${CMAKE_CURRENT_LIST_DIR}/EventFuzzRegressionTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/../fuzz/EventFuzzInput.cpp)
# The document classes read from the token stream as from a tree, over saved tricky inputs.
zlv_add_test(DocumentStreamReadTest ${CMAKE_CURRENT_LIST_DIR}/DocumentStreamReadTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/../fuzz/DocumentFuzzInput.cpp)
