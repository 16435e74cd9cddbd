# Fetches a library's source tarball from Debian's archive, the mirror this machine's apt sources
# already trust, and checks it against a SHA-256 pinned in our own files (taken from Debian's
# source description of the package) before anything of it is unpacked, let alone compiled.
#
#   quillmere_debian_source(<ok-var> <source-package> <tarball> <sha256> <unpacked-file>)
#
# The tarball is kept as ${CMAKE_BINARY_DIR}/_deps/<tarball>, where a copy put there beforehand
# (the release's Windows build takes the Linux build's) is used once it passes the same check, and
# is unpacked into ${CMAKE_BINARY_DIR}/_deps unless <unpacked-file>, a path relative to that, shows
# it already is. <ok-var> is set ON when both are there; otherwise it is OFF, a warning says why,
# and the caller decides what follows.

include_guard(GLOBAL)

set(QUILLMERE_DEBIAN_MIRROR "" CACHE STRING
    "Debian mirror root to fetch sources from (default: the first one in the apt sources)")

# The mirror's Debian root, as the apt sources name it (one-line .list and deb822 .sources alike);
# the security archive does not carry the main pool, so it is passed over.
function(quillmere_debian_mirror out)
    if(QUILLMERE_DEBIAN_MIRROR)
        set(${out} "${QUILLMERE_DEBIAN_MIRROR}" PARENT_SCOPE)
        return()
    endif()
    file(GLOB _lists /etc/apt/sources.list /etc/apt/sources.list.d/*.list
         /etc/apt/sources.list.d/*.sources)
    foreach(_file IN LISTS _lists)
        file(STRINGS "${_file}" _lines REGEX "^[ \t]*(deb[ \t]|URIs:)")
        foreach(_line IN LISTS _lines)
            string(REGEX MATCHALL "https?://[^ \t]+" _uris "${_line}")
            foreach(_uri IN LISTS _uris)
                if(NOT _uri MATCHES "security")
                    string(REGEX REPLACE "/+$" "" _uri "${_uri}")
                    set(${out} "${_uri}" PARENT_SCOPE)
                    return()
                endif()
            endforeach()
        endforeach()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

function(quillmere_debian_source ok package tarball sha256 unpacked_file)
    set(${ok} OFF PARENT_SCOPE)
    set(_dir "${CMAKE_BINARY_DIR}/_deps")
    set(_tarball "${_dir}/${tarball}")

    if(EXISTS "${_tarball}")
        file(SHA256 "${_tarball}" _hash)
        if(NOT _hash STREQUAL sha256)
            file(REMOVE "${_tarball}")
        endif()
    endif()
    if(NOT EXISTS "${_tarball}")
        quillmere_debian_mirror(_mirror)
        if(NOT _mirror)
            message(WARNING "${package}: no Debian mirror found in the apt sources")
            return()
        endif()
        # The pool's directory is named after the source package's first letter, or its first four
        # for the many that start with "lib".
        if(package MATCHES "^lib")
            string(SUBSTRING "${package}" 0 4 _initial)
        else()
            string(SUBSTRING "${package}" 0 1 _initial)
        endif()
        set(_url "${_mirror}/pool/main/${_initial}/${package}/${tarball}")
        message(STATUS "${package}: fetching ${_url}")
        file(DOWNLOAD "${_url}" "${_tarball}.part" STATUS _status TIMEOUT 120)
        list(GET _status 0 _code)
        if(NOT _code EQUAL 0)
            file(REMOVE "${_tarball}.part")
            message(WARNING "${package}: download failed: ${_status}")
            return()
        endif()
        file(SHA256 "${_tarball}.part" _hash)
        if(NOT _hash STREQUAL sha256)
            file(REMOVE "${_tarball}.part")
            message(WARNING "${package}: SHA-256 mismatch for ${_url}:\n"
                            "  expected ${sha256}\n  got      ${_hash}\n"
                            "the download was discarded")
            return()
        endif()
        file(RENAME "${_tarball}.part" "${_tarball}")
    endif()
    if(NOT EXISTS "${_dir}/${unpacked_file}")
        file(ARCHIVE_EXTRACT INPUT "${_tarball}" DESTINATION "${_dir}")
    endif()
    set(${ok} ON PARENT_SCOPE)
endfunction()
