# Stored proxy password cipher, checked against `openssl enc`.
zlv_add_test(proxy_cipher_tests
  ${CMAKE_CURRENT_LIST_DIR}/ProxyPasswordCipherTest.cpp
  LIBS zlvupdater)

# Proxy preferences, the environment's proxy and the cached credentials over a private store.
zlv_add_test(proxy_settings_tests
  ${CMAKE_CURRENT_LIST_DIR}/ProxySettingsTest.cpp
  LIBS zlvupdater)

# Downloads through a real squid with basic authentication; tmux gives the password prompt a terminal.
zlv_add_test(proxy_download_tests
  ${CMAKE_CURRENT_LIST_DIR}/ProxyDownloadTest.cpp
  LIBS zlvupdater zlvpatchwardensandbox APP core)
add_dependencies(proxy_download_tests patchwarden)

# The updater's cache of proxy credentials in its default store.
zlv_add_test(proxy_cached_credentials_tests
  ${CMAKE_CURRENT_LIST_DIR}/CachedProxyCredentialsTest.cpp
  LIBS zlvupdater APP core)
