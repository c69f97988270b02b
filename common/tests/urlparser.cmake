zlv_add_test(common_urlparser_test ${CMAKE_CURRENT_LIST_DIR}/UrlParserTest.cpp)
