zlv_add_test(CHttpClientTest ${CMAKE_CURRENT_LIST_DIR}/CHttpClientTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HttpTestSupport.h
             LIBS zlvhttp zlvtestpeers)
