zlv_add_test(common_secret_mask_test ${CMAKE_CURRENT_LIST_DIR}/SecretMaskTest.cpp)
zlv_add_test(secret_mask_fuzz_regression_test ${CMAKE_CURRENT_LIST_DIR}/SecretMaskFuzzRegressionTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/../fuzz/SecretMaskFuzzInput.cpp)
zlv_add_test(secret_mask_linear_test ${CMAKE_CURRENT_LIST_DIR}/SecretMaskLinearTest.cpp)
