# `make install` (cmake --install, component quillmere): the two programs into bin/ and a manual page
# for each into share/man/man1/. The pages are made at build time from the programs' own --help
# (scripts/man-page, with the manual's own sections from docs/man/), so a command or an option added
# to the help is in the manual at the next build. That needs the programs to run here: a cross-build
# takes the pages of a build for this machine (scripts/dist does so).

include(GNUInstallDirs)
install(TARGETS quillmere quillmere-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT quillmere)

if(NOT CMAKE_CROSSCOMPILING)
    set(_pages "")
    foreach(_page IN ITEMS quillmere quillmere-check)
        set(_out "${CMAKE_BINARY_DIR}/man/${_page}.1")
        add_custom_command(OUTPUT "${_out}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
            COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/man-page" "$<TARGET_FILE:${_page}>"
                    "${PROJECT_SOURCE_DIR}/docs/man/${_page}.1.in" "${_out}"
            DEPENDS ${_page} "${PROJECT_SOURCE_DIR}/scripts/man-page"
                    "${PROJECT_SOURCE_DIR}/docs/man/${_page}.1.in"
            COMMENT "Writing the manual page ${_page}.1 from ${_page} --help" VERBATIM)
        list(APPEND _pages "${_out}")
    endforeach()
    add_custom_target(quillmere-man ALL DEPENDS ${_pages})
    install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT quillmere)
endif()
