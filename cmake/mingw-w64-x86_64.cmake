# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX threads, for std::thread),
# running what was built under Wine. The libraries built for Windows by
# scripts/windows-deps.sh (libjpeg-turbo, GoogleTest) are found in KESTREL_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KESTREL_WINDOWS_PREFIX)
    set(KESTREL_WINDOWS_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KESTREL_WINDOWS_PREFIX})
# The Qt for Windows that scripts/windows-qt.sh builds, for the window (the windows-app preset).
if(KESTREL_WINDOWS_QT)
    list(APPEND CMAKE_FIND_ROOT_PATH ${KESTREL_WINDOWS_QT})
    list(APPEND CMAKE_PREFIX_PATH ${KESTREL_WINDOWS_QT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe carries its runtime, so the folder runs on a Windows machine with nothing installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine, without a display, in a Wine folder of the build's own.
if(NOT KESTREL_WINE)
    set(KESTREL_WINE /usr/lib/wine/wine64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix DISPLAY= ${KESTREL_WINE})
