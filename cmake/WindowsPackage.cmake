# The Windows packages of tq80ctl: cpack (in the build folder) makes
# tq80ctl-<version>-win64.exe, an installer made with NSIS (makensis, on
# Windows or on Debian), and a .zip of the same files. The installer puts
# the program into Program Files, adds its folder to the user's PATH (taken
# out again on uninstall) and is listed in "Apps & features"; /S installs and
# uninstalls silently. A build with Qt adds the window, tq80.exe and its Qt
# libraries, as a second component.
include(GNUInstallDirs)

install(TARGETS tq80ctl RUNTIME DESTINATION bin COMPONENT ctl)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
  COMPONENT ctl)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/firmware-ci.sh DESTINATION examples COMPONENT ctl)

set(tq80_windows_components ctl)
if(TARGET tq80)
  install(TARGETS tq80 RUNTIME DESTINATION bin COMPONENT window)
  # windeployqt puts Qt's libraries and plugins beside the installed window.
  find_program(TQ80_WINDEPLOYQT windeployqt HINTS ${QT6_INSTALL_PREFIX}/bin)
  if(TQ80_WINDEPLOYQT)
    install(CODE "execute_process(COMMAND \"${TQ80_WINDEPLOYQT}\" --release --no-translations
        \"\${CMAKE_INSTALL_PREFIX}/bin/tq80.exe\" COMMAND_ERROR_IS_FATAL ANY)"
      COMPONENT window)
  endif()
  list(APPEND tq80_windows_components window)
endif()

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME tq80ctl)
set(CPACK_PACKAGE_VENDOR "TQ80 tool developers")
set(CPACK_PACKAGE_CONTACT "TQ80 tool developers <tq80@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line master for the TQ80 temperature transmitter")
set(CPACK_PACKAGE_FILE_NAME tq80ctl-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY TQ80)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY tq80ctl)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL ${tq80_windows_components})
set(CPACK_COMPONENT_CTL_DISPLAY_NAME "tq80ctl (command line)")
set(CPACK_COMPONENT_CTL_REQUIRED ON)
set(CPACK_COMPONENT_WINDOW_DISPLAY_NAME "tq80 (window, with its Qt libraries)")
# The .zip holds every component's files in one folder.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

# A 64-bit installer for a 64-bit program: it installs into "Program Files"
# rather than "Program Files (x86)", writes the 64-bit view of the registry,
# and runs where no 32-bit layer is (Wine without its 32-bit half).
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma\n  Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME "TQ80 tool ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "TQ80 tool")
set(CPACK_NSIS_URL_INFO_ABOUT "${PROJECT_HOMEPAGE_URL}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# CPack's own PATH option asks on a page of its own and, when not asked
# (/S), leaves PATH alone; tq80ctl is a console program, so its folder goes
# into the user's PATH always. The uninstaller takes it out again: it removes
# the folder from the user's PATH unless told the entry was the machine's.
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  CreateDirectory \\\"$INSTDIR\\\\bin\\\"
  StrCpy $ADD_TO_PATH_ALL_USERS \\\"0\\\"
  Push \\\"$INSTDIR\\\\bin\\\"
  Call AddToPath
")
# Taken out here already, so that a PATH that held only this folder goes as a
# whole (the uninstaller's own removal would leave it there, empty); and the
# vendor's key, which the uninstaller leaves empty.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  Push \\\"$INSTDIR\\\\bin\\\"
  Call un.RemoveFromPath
  ClearErrors
  ReadRegStr $0 HKCU \\\"Environment\\\" \\\"PATH\\\"
  IfErrors +3
  StrCmp $0 \\\"\\\" 0 +2
  DeleteRegValue HKCU \\\"Environment\\\" \\\"PATH\\\"
  DeleteRegKey SHCTX \\\"Software\\\\${CPACK_PACKAGE_VENDOR}\\\\tq80ctl\\\"
  DeleteRegKey /ifempty SHCTX \\\"Software\\\\${CPACK_PACKAGE_VENDOR}\\\"
")
include(CPack)
