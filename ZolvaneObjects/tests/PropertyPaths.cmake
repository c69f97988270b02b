zlv_add_test(PropertyPathTest ${CMAKE_CURRENT_LIST_DIR}/PropertyPathTest.cpp)
zlv_generate_nodes(PropertyPathTest ${CMAKE_CURRENT_BINARY_DIR}/paths/ZolvaneObjects
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestProfile.node
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestNote.node)
target_include_directories(PropertyPathTest PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/paths)

zlv_add_test(ProxyCredentialCacheTest ${CMAKE_CURRENT_LIST_DIR}/ProxyCredentialCacheTest.cpp)
