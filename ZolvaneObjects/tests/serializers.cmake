zlv_add_test(objects_serializer_test ${CMAKE_CURRENT_LIST_DIR}/SerializerTest.cpp)
