foreach(case plain-512 tls-4096 resume close-fails)
  zlv_add_script_test(migtool.serve.${case} ${CMAKE_CURRENT_LIST_DIR}/serve_test.sh ${case}
                      $<TARGET_FILE:zlv-migtool> ${CMAKE_SOURCE_DIR}/testsupport/peers/rdi_peer.py)
endforeach()
zlv_add_test(migration_volsnapmig_test ${CMAKE_CURRENT_LIST_DIR}/VolSnapMigTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/ScriptedMigration.cpp LIBS zlvmigtestkit)
zlv_add_test(migration_context_test ${CMAKE_CURRENT_LIST_DIR}/MigServerCtxTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/ScriptedMigration.cpp LIBS zlvmigtestkit APP core LABELS concurrency)
