foreach(case two-disks gpt-nothing-marked unknown-uuid port-taken stop-during-clone close-fails)
  zlv_add_script_test(migtool.capture.${case} ${CMAKE_CURRENT_LIST_DIR}/capture_test.sh ${case}
                      $<TARGET_FILE:zlv-migtool> ${CMAKE_SOURCE_DIR}/testsupport/peers/rdi_peer.py)
endforeach()
