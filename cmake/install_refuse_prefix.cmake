# Runs first in "cmake --install": the installation root is compiled into the libraries and
# programs, so a tree installed under another prefix could not work.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL XK_INSTALL_ROOT)
  message(FATAL_ERROR
    "This build installs only under its installation root ${XK_INSTALL_ROOT}, not under "
    "${CMAKE_INSTALL_PREFIX}: the root is compiled in. Configure another root with "
    "-DXK_INSTALL_ROOT=... (and -DXK_DATA_ROOT=...), or stage the install with DESTDIR.")
endif()
