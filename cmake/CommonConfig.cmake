# Project-wide compiler settings, carried by one INTERFACE target that every
# target of the project links.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(VELLUP_SANITIZE "" CACHE STRING "Sanitizers for the whole build: empty, 'address,undefined' or 'thread'")

add_library(vellup_common_config INTERFACE)
target_compile_features(vellup_common_config INTERFACE cxx_std_20)
set_target_properties(vellup_common_config PROPERTIES INTERFACE_CXX_EXTENSIONS OFF)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(vellup_common_config INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
        -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
elseif(MSVC)
    target_compile_options(vellup_common_config INTERFACE /W4 /permissive- /utf-8)
endif()

if(WIN32)
    target_compile_definitions(vellup_common_config INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                              _WIN32_WINNT=0x0601)
endif()

if(VELLUP_SANITIZE)
    string(REPLACE "," ";" _vellup_sanitizers "${VELLUP_SANITIZE}")
    foreach(_san IN LISTS _vellup_sanitizers)
        target_compile_options(vellup_common_config INTERFACE -fsanitize=${_san})
        target_link_options(vellup_common_config INTERFACE -fsanitize=${_san})
    endforeach()
    target_compile_options(vellup_common_config INTERFACE -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()
