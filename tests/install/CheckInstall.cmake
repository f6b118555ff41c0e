# cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=... -DDATADIR=... -DGUI=0|1 -P CheckInstall.cmake
# Installs BUILD_DIR into PREFIX (emptied first), runs <PREFIX>/<BINDIR>/vellup-cli --help
# and checks the files the window brings when it is built.
foreach(_var BUILD_DIR PREFIX BINDIR DATADIR)
    if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
        message(FATAL_ERROR "${_var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
file(MAKE_DIRECTORY "${PREFIX}")

execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${_rc}):\n${_out}${_err}")
endif()

set(_cli "${PREFIX}/${BINDIR}/vellup-cli${EXE_SUFFIX}")
if(NOT EXISTS "${_cli}")
    message(FATAL_ERROR "not installed: ${_cli}")
endif()
execute_process(
    COMMAND "${_cli}" --help
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
    TIMEOUT 20)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_cli} --help exited with ${_rc}:\n${_out}${_err}")
endif()
if(NOT "${_out}${_err}" MATCHES "Uso:")
    message(FATAL_ERROR "${_cli} --help printed no \"Uso:\":\n${_out}${_err}")
endif()

if(GUI)
    foreach(_file
            "${BINDIR}/vellup${EXE_SUFFIX}"
            "${DATADIR}/applications/vellup.desktop"
            "${DATADIR}/icons/hicolor/scalable/apps/vellup.svg"
            "${DATADIR}/icons/hicolor/256x256/apps/vellup.png")
        if(NOT EXISTS "${PREFIX}/${_file}")
            message(FATAL_ERROR "not installed: ${PREFIX}/${_file}")
        endif()
    endforeach()
endif()
message(STATUS "Installed into ${PREFIX}; vellup-cli --help ran")
