zlv_add_test(GeneratedNodeTest ${CMAKE_CURRENT_LIST_DIR}/GeneratedNodeTest.cpp)
zlv_generate_nodes(GeneratedNodeTest ${CMAKE_CURRENT_BINARY_DIR}/generated/ZolvaneObjects
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestShelf.node
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestBook.node)
target_include_directories(GeneratedNodeTest PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

add_executable(NodeSaveDriver ${CMAKE_CURRENT_LIST_DIR}/NodeSaveDriver.cpp)
target_link_libraries(NodeSaveDriver PRIVATE zolvane)

zlv_add_test(SaveTest ${CMAKE_CURRENT_LIST_DIR}/SaveTest.cpp)
zlv_generate_nodes(SaveTest ${CMAKE_CURRENT_BINARY_DIR}/save/ZolvaneObjects
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestShelf.node
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestBook.node)
target_include_directories(SaveTest PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/save)
target_compile_definitions(SaveTest PRIVATE NODE_SAVE_DRIVER="$<TARGET_FILE:NodeSaveDriver>")
add_dependencies(SaveTest NodeSaveDriver)
