zlv_add_test(common_logger_test ${CMAKE_CURRENT_LIST_DIR}/LoggerTest.cpp)
