# Installation and packaging: `cmake --install` and CPack.
# Included from the top-level CMakeLists.txt after the programs are defined.
include(GNUInstallDirs)

# The programs: the command-line front end always, the window when it is built.
install(TARGETS vellup-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET vellup)
    install(TARGETS vellup RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    # The desktop entry and the icon of the window (freedesktop.org layout).
    if(NOT WIN32)
        set(_vellup_linux_dir "${PROJECT_SOURCE_DIR}/packaging/linux")
        install(FILES "${_vellup_linux_dir}/vellup.desktop"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
        install(FILES "${_vellup_linux_dir}/vellup.svg"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
        # Rendered from vellup.svg with: rsvg-convert -w 256 -h 256 vellup.svg -o vellup.png
        install(FILES "${_vellup_linux_dir}/vellup.png"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps")
    endif()
endif()

# CPack: `cpack -G DEB` in a build folder makes vellup_<version>_<arch>.deb.
# The version is the project() version.
set(CPACK_PACKAGE_NAME "vellup")
set(CPACK_PACKAGE_VENDOR "Vellup")
set(CPACK_PACKAGE_CONTACT "Vellup <vellup@localhost>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Migra bancos Firebird 2.5 para Firebird 5")
# Lines under 80 characters, as Debian's control file wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "O Vellup faz o backup de um banco Firebird 2.5 com o gbak antigo e o\n"
    "restaura, sem arquivo intermediário, com o gbak novo no Firebird 5; eleva o\n"
    "banco ao dialeto SQL 3 e executa scripts que convertem funções externas\n"
    "antigas, recriam os objetos de código e repetem as permissões.\n"
    "Traz a janela (vellup) e o programa de linha de comando (vellup-cli).")
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR "ZIP")
else()
    set(CPACK_GENERATOR "DEB")
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "database")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# Library dependencies come from dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET vellup)
    # Qt loads its platform plugins at run time, so dpkg-shlibdeps cannot see them;
    # libqt6gui6 only recommends them, and the window does not start without one.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()

include(CPack)
