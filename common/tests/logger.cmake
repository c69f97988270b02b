zlv_add_test(common_logger_test ${CMAKE_CURRENT_LIST_DIR}/LoggerTest.cpp)
zlv_add_test(common_qt_message_log_test ${CMAKE_CURRENT_LIST_DIR}/QtMessageLogTest.cpp)
