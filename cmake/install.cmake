# SPDX-License-Identifier: GPL-3.0-or-later
# cmake --install (and the Debian package made from it): the two programs, their man pages, the
# desktop entry, the AppStream metainfo, the icons, the D-Bus interface and the licence.
include(GNUInstallDirs)
set(lumora_app_id io.github.lumora.Recorder)

install(TARGETS lumora lumora-gif RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES share/applications/${lumora_app_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES share/metainfo/${lumora_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon_size 16 32 48 64 128)
  install(FILES share/icons/lumora-${icon_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}x${icon_size}/apps
          RENAME lumora.png)
endforeach()
install(FILES share/icons/lumora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES share/icons/lumora-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)

# The interface XML is read off the service's own header, so it always says what the running
# recorder offers: every slot is a method and every signal a signal, as the service exports.
set(dbus_interface ${CMAKE_BINARY_DIR}/share/${lumora_app_id}.xml)
qt6_generate_dbus_interface(${CMAKE_SOURCE_DIR}/shell/recorder_bus.h ${dbus_interface}
                            OPTIONS -M -S)

# Man pages and the changelog are installed compressed (gzip -n keeps the bytes reproducible).
set(compressed_files)
foreach(source share/man/lumora.1 share/man/lumora-gif.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/share/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/${source} ${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND compressed_files ${compressed})
endforeach()
add_custom_target(lumora_install_data ALL DEPENDS ${dbus_interface} ${compressed_files})

install(FILES ${dbus_interface} DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
install(FILES ${CMAKE_BINARY_DIR}/share/lumora.1.gz ${CMAKE_BINARY_DIR}/share/lumora-gif.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The copyright file names the licence by the system's copy of it (Debian's
# /usr/share/common-licenses), as Debian asks; COPYING is the full text.
configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/share/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/copyright ${CMAKE_BINARY_DIR}/share/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
