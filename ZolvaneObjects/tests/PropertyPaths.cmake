zlv_add_node_test(PropertyPathTest ${CMAKE_CURRENT_LIST_DIR}/PropertyPathTest.cpp paths
                  ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestProfile.node ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestNote.node)

zlv_add_test(ProxyCredentialCacheTest ${CMAKE_CURRENT_LIST_DIR}/ProxyCredentialCacheTest.cpp)
