# GoogleTest and GoogleMock compiled with the cross compiler from Debian's
# source package (googletest), with the target names the package config gives.
set(VELLUP_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources built by the Windows build")
if(NOT EXISTS "${VELLUP_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${VELLUP_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${VELLUP_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
foreach(_vellup_gtest_target gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_vellup_gtest_target})
        add_library(GTest::${_vellup_gtest_target} ALIAS ${_vellup_gtest_target})
    endif()
endforeach()
