# Prints the Debian mirror that the libraries' sources come from (the apt sources' first, or
# QUILLMERE_DEBIAN_MIRROR), for the scripts: cmake [-DQUILLMERE_DEBIAN_MIRROR=URL] -P cmake/DebianMirror.cmake
include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
quillmere_debian_mirror(_mirror)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_mirror}")
