# Install rules and the Debian package (cpack -G DEB, or scripts/package.sh).
#   cmake --install build --prefix /usr      bin/, the menu entry, the hicolor icons, the docs
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS velq-ziduviz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(velq_pack_dir ${CMAKE_BINARY_DIR}/packaging)
# The package's prefix; the menu entry names the installed executable by its absolute path, which
# KWin compares with a client's /proc/PID/exe before it grants fake input and screenshots.
set(velq_package_prefix /usr)
set(VELQ_INSTALLED_PROGRAM ${velq_package_prefix}/${CMAKE_INSTALL_BINDIR}/${VELQ_PACKAGE_NAME})
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.desktop.in
               ${velq_pack_dir}/${VELQ_IDENTIFIER}.desktop @ONLY)
install(FILES ${velq_pack_dir}/${VELQ_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32x32 128x128)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${VELQ_IDENTIFIER}.png)
endforeach()
# The other sizes menus, docks and launchers ask for, scaled from the nearest committed icon.
find_program(VELQ_PIXBUF_SCALE gdk-pixbuf-thumbnailer REQUIRED)
set(velq_scaled_icons)
foreach(pair 16:32x32 24:32x32 48:128x128 64:128x128 256:128x128 512:128x128)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 px)
  list(GET pair 1 from)
  set(scaled ${velq_pack_dir}/icons/${px}x${px}.png)
  add_custom_command(OUTPUT ${scaled}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${velq_pack_dir}/icons
                     COMMAND ${VELQ_PIXBUF_SCALE} -s ${px} ${CMAKE_SOURCE_DIR}/icons/${from}.png ${scaled}
                     DEPENDS ${CMAKE_SOURCE_DIR}/icons/${from}.png)
  list(APPEND velq_scaled_icons ${scaled})
  install(FILES ${scaled} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${px}x${px}/apps
          RENAME ${VELQ_IDENTIFIER}.png)
endforeach()
add_custom_target(velq_package_icons ALL DEPENDS ${velq_scaled_icons})
if(EXISTS ${CMAKE_SOURCE_DIR}/icons/icon.svg)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${VELQ_IDENTIFIER}.svg)
endif()

# The package's documents: the copyright file and a changelog compressed the way Debian wants it
# (gzip -9n: no name or time stamp inside).
string(TIMESTAMP VELQ_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP VELQ_COPYRIGHT_YEAR "%Y" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${velq_pack_dir}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${velq_pack_dir}/changelog @ONLY)
find_program(VELQ_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${velq_pack_dir}/changelog.gz
                   COMMAND ${VELQ_GZIP} -9nc ${velq_pack_dir}/changelog > ${velq_pack_dir}/changelog.gz
                   DEPENDS ${velq_pack_dir}/changelog)
add_custom_target(velq_package_docs ALL DEPENDS ${velq_pack_dir}/changelog.gz)
set(velq_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${VELQ_PACKAGE_NAME})
install(FILES ${velq_pack_dir}/copyright ${velq_pack_dir}/changelog.gz DESTINATION ${velq_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELQ_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR velquor)
set(CPACK_PACKAGE_CONTACT ${VELQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${velq_package_prefix})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ${VELQ_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELQ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://${VELQ_PRODUCT_WEBSITE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Sign-in opens the browser through GIO, else xdg-open; dictation needs a sound server; the
# sign-in token's key belongs in a Secret Service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pulseaudio | pipewire-pulse, gnome-keyring")
# A synopsis line, then the package description as the extended description, folded at a word
# so no line passes 80 columns (package managers join the lines again).
string(REGEX REPLACE "^(.................................................................[^ ]*) "
       "\\1\n" velq_folded "${VELQ_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${VELQ_PACKAGE_SYNOPSIS}\n${velq_folded}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
