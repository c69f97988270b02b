zlv_add_test(GeneratedNodeTest ${CMAKE_CURRENT_LIST_DIR}/GeneratedNodeTest.cpp)
zlv_generate_nodes(GeneratedNodeTest ${CMAKE_CURRENT_BINARY_DIR}/generated/ZolvaneObjects
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestShelf.node
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestBook.node)
target_include_directories(GeneratedNodeTest PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
