# The command line, the process frame and the state machine, driven through the real binary
# (each test in a private mount and IPC namespace) and in process.
zlv_add_test(patchwarden_process_tests
  ${CMAKE_CURRENT_LIST_DIR}/PatchwardenSandbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandLineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessControlTest.cpp
  LIBS zlvupdater)
add_dependencies(patchwarden_process_tests patchwarden)

zlv_add_test(patchwarden_state_machine_tests
  ${CMAKE_CURRENT_LIST_DIR}/StateMachineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessFunctionsTest.cpp
  LIBS zlvupdater)

# Downloads through the real binary against nginx and python's http.server on loopback.
zlv_add_test(patchwarden_download_tests
  ${CMAKE_CURRENT_LIST_DIR}/PatchwardenSandbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloadTest.cpp
)
add_dependencies(patchwarden_download_tests patchwarden)

# Cases that wait on the program's own timers (lost-connection watchdog, background chunks).
zlv_add_test(patchwarden_download_long_tests
  ${CMAKE_CURRENT_LIST_DIR}/PatchwardenSandbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloadLongTest.cpp
  LABELS long)
add_dependencies(patchwarden_download_long_tests patchwarden)

# check, download and install against nginx with signed installer scripts and hotfix archives.
zlv_add_test(patchwarden_update_road_tests
  ${CMAKE_CURRENT_LIST_DIR}/PatchwardenSandbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateRoadTest.cpp
)
add_dependencies(patchwarden_update_road_tests patchwarden)
