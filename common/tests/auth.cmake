# Users, PAM and access checks; the cases see private copies of /etc/passwd, shadow, group and pam.d.
zlv_add_test(auth_test
  ${CMAKE_CURRENT_LIST_DIR}/CAuthTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CAclHelperTest.cpp

  LIBS pam)

zlv_add_test(file_permissions_test
  ${CMAKE_CURRENT_LIST_DIR}/CFileHelperPermissionsTest.cpp
)
