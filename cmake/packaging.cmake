# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a configured and built folder makes lumora_VERSION_ARCH.deb
# from what cmake --install puts in place, under /usr. Its library dependencies are read off the
# programs (dpkg-shlibdeps, from dpkg-dev); what the programs load at run time is named here.
set(LUMORA_MAINTAINER "Lumora Recorder developers <lumora@users.noreply.github.com>"
    CACHE STRING "The package's maintainer, name and address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VENDOR "${LUMORA_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${LUMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder for animated GIFs and videos")
# CPack puts the summary above this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumora Recorder records a rectangle of the screen, on X11 or Wayland, as an
animated GIF built frame by frame while recording, an uncompressed AVI, or an
MP4 or WebM video encoded while it records. The mouse pointer is drawn in,
unchanged frames are folded into the delay, the rectangle can follow the
pointer, and a GIF recording can be paused and annotated with boxes and texts.

The recorder lives in the notification area, answers the hotkeys F5 to F8 and
can be driven from scripts and key bindings through its command line and
D-Bus. The package also has lumora-gif, which builds an animated GIF from
picture files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMORA_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its Wayland plugin and its translations at run time; without a CJK font every caption
# is a row of boxes. The desktop portal shares the screen on Wayland; PipeWire gives the sound.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-wayland, qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-desktop-portal, pipewire")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
