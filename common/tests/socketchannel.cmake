# The TLS policy of every connection: names, suites against openssl's own ends, the end of a stream.
zlv_add_test(common_socketchannel_test ${CMAKE_CURRENT_LIST_DIR}/SocketChannelTest.cpp APP core)
