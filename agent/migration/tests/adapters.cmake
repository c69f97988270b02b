zlv_add_test(migration_adapters_test ${CMAKE_CURRENT_LIST_DIR}/AdaptersTest.cpp LIBS zlvmigration)
