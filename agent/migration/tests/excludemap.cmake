zlv_add_test(migration_excludemap_test ${CMAKE_CURRENT_LIST_DIR}/ExcludeMapTest.cpp LIBS zlvmigration)
