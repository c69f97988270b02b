# What `cmake --install` lays down, in the Debian layout under the prefix (/usr for the package):
#   bin/patchwarden
#   bin/hostshifter -> ../lib/hostshifter/hostshifter
#   lib/hostshifter/      the agent and its PC/SC proxy, which it runs from its own folder; the
#                         product paths of the agent are found from this folder: ../../share/hostshifter
#   lib/zolvane/          the project's shared libraries, found through a RUNPATH relative to $ORIGIN
#   share/hostshifter/    resources/<language>/ (message catalogues), docs/Help/, support/
#   share/zolvane-fennick/resources/<language>/   patchwarden's message catalogues
#   /etc/pam.d/zragent    the agent's PAM service (absolute: PAM reads nothing else)
# Test tools, test fixtures and benchmarks have no install rule.
include(GNUInstallDirs)
include(${CMAKE_SOURCE_DIR}/cmake/ZlvCatalogues.cmake)

set(ZLV_PACKAGE_NAME zolvane CACHE STRING "Name of the Debian package")
set(zlv_libdir lib/${ZLV_PACKAGE_NAME})
set(zlv_agentdir lib/hostshifter)
set(zlv_agentshare ${CMAKE_INSTALL_DATAROOTDIR}/hostshifter)
set(zlv_shared_libraries zolvane zlvdiskimage ZlvGui zlvkit zlv_sdk zlv_zragent)

# The installed files find each other relative to their own place; the build tree's RPATH stays for
# running from the build folder and is replaced at install time.
function(zlv_install_runpath folder)
  file(RELATIVE_PATH to_libs /${folder} /${zlv_libdir})
  if(to_libs)
    set(to_libs "/${to_libs}")
  endif()
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "\$ORIGIN${to_libs}")
endfunction()

zlv_install_runpath(${zlv_libdir} ${zlv_shared_libraries})
zlv_install_runpath(${CMAKE_INSTALL_BINDIR} patchwarden)
zlv_install_runpath(${zlv_agentdir} hostshifter zlv_pcsc_proxy)

install(TARGETS ${zlv_shared_libraries} LIBRARY DESTINATION ${zlv_libdir} NAMELINK_SKIP
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS patchwarden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hostshifter zlv_pcsc_proxy RUNTIME DESTINATION ${zlv_agentdir})
file(RELATIVE_PATH zlv_agent_link /${CMAKE_INSTALL_BINDIR} /${zlv_agentdir}/hostshifter)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ${zlv_agent_link} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hostshifter\" SYMBOLIC)")

# Message catalogues.
get_property(zlv_agent_texts GLOBAL PROPERTY ZLV_TRANSLATION_SOURCES)
set(zlv_catalogues ${CMAKE_BINARY_DIR}/catalogues)
zlv_add_english_catalogue(zlv_agent_catalogue ${zlv_catalogues}/hostshifter/zolvane.qm ${zlv_agent_texts})
file(GLOB zlv_updater_texts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/updater/*.cpp ${CMAKE_SOURCE_DIR}/updater/*.h)
zlv_add_english_catalogue(zlv_updater_catalogue ${zlv_catalogues}/patchwarden/zolvane.qm ${zlv_updater_texts})
zlv_add_qt_english_catalogue(zlv_qt_catalogue ${zlv_catalogues}/qt.qm)
install(FILES ${zlv_catalogues}/hostshifter/zolvane.qm ${zlv_catalogues}/qt.qm DESTINATION ${zlv_agentshare}/resources/en)
install(FILES ${zlv_catalogues}/patchwarden/zolvane.qm ${zlv_catalogues}/qt.qm
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zolvane-fennick/resources/en)
# The agent looks for the folder of the system locale's name; the C locale shows the English source
# texts. (patchwarden picks English for a locale it has no texts for.)
install(CODE "file(CREATE_LINK en \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${zlv_agentshare}/resources/C\" SYMBOLIC)")

# The folders the agent's product paths look for: help pages and the files its wizard installs on
# a migrated computer.
install(DIRECTORY DESTINATION ${zlv_agentshare}/docs/Help)
install(DIRECTORY DESTINATION ${zlv_agentshare}/support)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/zragent.pam DESTINATION /etc/pam.d RENAME zragent)

# The Debian package: `cmake --build <build> --target deb` builds what is installed and writes
# <build>/deb/<package>_<version>_<arch>.deb. It is no part of the default build.
set(ZLV_PACKAGE_MAINTAINER "Zolvane Packaging <packaging@${ZLV_BRAND_ORGANIZATION_DOMAIN}>"
    CACHE STRING "Maintainer named in the Debian package")
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/deb/copyright @ONLY)
get_target_property(zlv_qmake Qt5::qmake IMPORTED_LOCATION)
add_custom_target(deb
  COMMAND ${CMAKE_COMMAND} -E env ZLV_DEB_PACKAGE=${ZLV_PACKAGE_NAME}
          ZLV_DEB_VERSION=${ZLV_VERSION}.${ZLV_BUILD_NUMBER} "ZLV_DEB_MAINTAINER=${ZLV_PACKAGE_MAINTAINER}"
          "ZLV_DEB_DATE=${ZLV_BUILD_DATE} +0000" ZLV_DEB_COPYRIGHT=${CMAKE_BINARY_DIR}/deb/copyright
          ZLV_DEB_QMAKE=${zlv_qmake}
          bash ${CMAKE_SOURCE_DIR}/packaging/make-deb.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/deb
          ${CMAKE_SOURCE_DIR}/platform/zlvgui/qml ${CMAKE_SOURCE_DIR}/agent/app/qml ${CMAKE_SOURCE_DIR}/RelocorGUI/qml
  COMMENT "Debian package" VERBATIM USES_TERMINAL)
add_dependencies(deb ${zlv_shared_libraries} patchwarden hostshifter zlv_pcsc_proxy
                 zlv_agent_catalogue zlv_updater_catalogue zlv_qt_catalogue)

if(ZLV_BUILD_TESTS)
  # Builds the package in a Release build of its own (kept in package-build/, with the compiler, its
  # cache and the warnings setting of this build), installs, runs and removes it in a private root;
  # the first run compiles everything once.
  set(zlv_package_options)
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER)
      list(APPEND zlv_package_options -DCMAKE_${lang}_COMPILER_LAUNCHER=${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
  if(ZLV_WERROR)
    list(APPEND zlv_package_options -DZLV_WERROR=ON)
  endif()
  zlv_add_script_test(package.deb ${CMAKE_SOURCE_DIR}/packaging/tests/deb_test.sh ${CMAKE_SOURCE_DIR}
                      ${CMAKE_BINARY_DIR}/package-build -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
                      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} ${zlv_package_options})
  set_tests_properties(package.deb PROPERTIES LABELS package TIMEOUT 3600 FIXTURES_SETUP zlv_package)

  # The installed programs and libraries as built hold and load no test code.
  set(zlv_shipped_files)
  foreach(target ${zlv_shared_libraries} patchwarden hostshifter zlv_pcsc_proxy)
    list(APPEND zlv_shipped_files $<TARGET_FILE:${target}>)
  endforeach()
  zlv_add_script_test(zragent_shipped_no_test_code ${CMAKE_SOURCE_DIR}/packaging/tests/shipped_test.sh ${zlv_shipped_files})
endif()
