zlv_add_test(CHttpClientTest ${CMAKE_CURRENT_LIST_DIR}/CHttpClientTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HttpTestSupport.h
             LIBS zlvhttp APP core)
zlv_add_test(TcpConnectionsTest ${CMAKE_CURRENT_LIST_DIR}/TcpConnectionsTest.cpp LIBS zlvhttp)
zlv_add_test(HttpResponseFuzzRegressionTest ${CMAKE_CURRENT_LIST_DIR}/HttpResponseFuzzRegressionTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/../fuzz/HttpResponseFuzzInput.cpp LIBS zlvhttp APP core)
