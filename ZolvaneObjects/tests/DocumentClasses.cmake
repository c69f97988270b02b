zlv_add_node_test(GeneratedNodeTest ${CMAKE_CURRENT_LIST_DIR}/GeneratedNodeTest.cpp generated
                  ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestShelf.node ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestBook.node)

add_executable(NodeSaveDriver ${CMAKE_CURRENT_LIST_DIR}/NodeSaveDriver.cpp)
target_link_libraries(NodeSaveDriver PRIVATE zolvane)

zlv_add_node_test(SaveTest ${CMAKE_CURRENT_LIST_DIR}/SaveTest.cpp save
                  ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestShelf.node ${CMAKE_CURRENT_LIST_DIR}/fixtures/CTestBook.node)
target_compile_definitions(SaveTest PRIVATE NODE_SAVE_DRIVER="$<TARGET_FILE:NodeSaveDriver>")
add_dependencies(SaveTest NodeSaveDriver)
