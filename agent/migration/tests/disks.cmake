foreach(case disks snapshot-ext4-1k-512 snapshot-ext4-4k-512 snapshot-ext4-4k-4096 snapshot-xfs snapshot-lv
        snapshot-mounted snapshot-mounted-pv snapshot-mounted-damaged disks-mounted mktable clone-mbr clone-gpt clone-mixed clone-cancel)
  zlv_add_script_test(migtool.${case} ${CMAKE_CURRENT_LIST_DIR}/migtool_disks_test.sh ${case}
                      $<TARGET_FILE:zlv-migtool>)
endforeach()
