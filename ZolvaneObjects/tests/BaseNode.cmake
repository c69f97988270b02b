zlv_add_test(BaseNodeTest ${CMAKE_CURRENT_LIST_DIR}/BaseNodeTest.cpp)
zlv_add_test(XmlLimitsTest ${CMAKE_CURRENT_LIST_DIR}/XmlLimitsTest.cpp)
