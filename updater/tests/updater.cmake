# Runs of the real binary in private namespaces, shared by the tests below.
add_library(zlvpatchwardensandbox STATIC ${CMAKE_CURRENT_LIST_DIR}/PatchwardenSandbox.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PatchwardenSandbox.h)
target_link_libraries(zlvpatchwardensandbox PUBLIC zlvtestsupport GTest::gtest Qt5::Core)
target_compile_definitions(zlvpatchwardensandbox PRIVATE ZLV_BINARY_DIR="${CMAKE_BINARY_DIR}")

# The command line and the process frame, driven through the real binary.
zlv_add_test(patchwarden_process_tests
  ${CMAKE_CURRENT_LIST_DIR}/CommandLineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessControlTest.cpp
  LIBS zlvupdater zlvpatchwardensandbox APP core)
add_dependencies(patchwarden_process_tests patchwarden)

# The state machine in process, the process functions and the signature check.
zlv_add_test(patchwarden_state_machine_tests
  ${CMAKE_CURRENT_LIST_DIR}/StateMachineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessFunctionsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateSignatureTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GivenListFileTest.cpp
  LIBS zlvupdater APP core)

# Downloads through the real binary against nginx and python's http.server on loopback.
zlv_add_test(patchwarden_download_tests
  ${CMAKE_CURRENT_LIST_DIR}/DownloadTest.cpp
  LIBS zlvupdater zlvpatchwardensandbox APP core)
add_dependencies(patchwarden_download_tests patchwarden)

# Cases that wait on the program's own timers (lost-connection watchdog, background chunks).
zlv_add_test(patchwarden_download_long_tests
  ${CMAKE_CURRENT_LIST_DIR}/DownloadLongTest.cpp
  LIBS zlvpatchwardensandbox APP core
  LABELS long)
add_dependencies(patchwarden_download_long_tests patchwarden)

# check, download and install against nginx with signed installer scripts and hotfix archives.
zlv_add_test(patchwarden_update_road_tests
  ${CMAKE_CURRENT_LIST_DIR}/UpdateRoadTest.cpp
  LIBS zlvpatchwardensandbox APP core)
add_dependencies(patchwarden_update_road_tests patchwarden)
zlv_add_test(UpdateListFuzzRegressionTest ${CMAKE_CURRENT_LIST_DIR}/UpdateListFuzzRegressionTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/../fuzz/UpdateListFuzzInput.cpp LIBS zlvupdater APP core)

# Attacks on what root runs and writes, run against the real binary: a second user racing the
# installer, hostile update lists through nginx, passwords, endless answers from a raw peer.
zlv_add_test(patchwarden_trust_tests
  ${CMAKE_CURRENT_LIST_DIR}/TrustTest.cpp
  LIBS zlvupdater zlvpatchwardensandbox APP core)
add_dependencies(patchwarden_trust_tests patchwarden)

# What an administrator's setting brings: list files handed over, no HOME, signals while an
# installer runs, a temporary folder that takes no copy.
zlv_add_test(patchwarden_operation_tests
  ${CMAKE_CURRENT_LIST_DIR}/OperationTest.cpp
  LIBS zlvpatchwardensandbox APP core)
add_dependencies(patchwarden_operation_tests patchwarden)
