foreach(case plain-512 tls-4096 resume)
  zlv_add_script_test(migtool.serve.${case} ${CMAKE_CURRENT_LIST_DIR}/serve_test.sh ${case}
                      $<TARGET_FILE:zlv-migtool> ${CMAKE_SOURCE_DIR}/testsupport/peers/rdi_peer.py)
endforeach()
