# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Windows resources for a program: its version (from the project's one version) and, for the
# window, its icon and manifest. Elsewhere this does nothing.
#
#   kestrel_windows_resources(TARGET "File description" [WINDOW])
function(kestrel_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 arg "WINDOW" "" "")
    set(KESTREL_RC_NAME ${target})
    set(KESTREL_RC_DESCRIPTION "${description}")
    set(KESTREL_RC_EXTRA "")
    if(arg_WINDOW)
        set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.exe.manifest)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kestrel.exe.manifest.in ${manifest}
            @ONLY)
        # IDI_ICON1 is the icon Explorer shows and Qt takes for the window; resource 1 of type 24
        # is the manifest Windows reads when it starts the program.
        set(KESTREL_RC_EXTRA
            "IDI_ICON1 ICON \"${PROJECT_SOURCE_DIR}/packaging/icons/kestrel.ico\"\n1 24 \"${manifest}\"")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
