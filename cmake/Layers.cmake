# The layers of src/, lowest first. A file may include headers of its own layer and of the layers
# below it, by bare name; the ground (src/ itself: errors and fixed texts) lies below them all and
# the programs' main files above them all.
set(QUILLMERE_LAYERS platform keys store console commands)

# quillmere_layer(NAME BELOW UNIT...): the static library quillmere_NAME of src/NAME/UNIT.cpp (of
# src/UNIT.cpp for the ground; a UNIT with its extension, such as walk.c, as it is named), which exports src/NAME alone as its include directory and links the
# layer BELOW (none when empty), and with it everything under that.
function(quillmere_layer name below)
    set(_folder "${PROJECT_SOURCE_DIR}/src")
    if(NOT name STREQUAL "ground")
        string(APPEND _folder "/${name}")
    endif()
    set(_sources "")
    foreach(_unit IN LISTS ARGN)
        if(NOT _unit MATCHES "\\.")
            string(APPEND _unit ".cpp")
        endif()
        list(APPEND _sources "${_folder}/${_unit}")
    endforeach()
    add_library(quillmere_${name} STATIC ${_sources})
    target_include_directories(quillmere_${name} PUBLIC "${_folder}")
    if(below)
        target_link_libraries(quillmere_${name} PUBLIC ${below})
    endif()
    target_link_libraries(quillmere_${name} PUBLIC quillmere_options)
    add_dependencies(quillmere_${name} quillmere_layer_check)
endfunction()

# The include directories keep a lower layer from finding a higher layer's header by its bare name;
# this check, run whenever a source file changes, also refuses what they cannot see: an include
# that names a folder ("store/store.h", which the ground's directory src/ would resolve) and one
# that runs up a layer.
file(GLOB_RECURSE _quillmere_sources CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/src/*.h" "${PROJECT_SOURCE_DIR}/src/*.c" "${PROJECT_SOURCE_DIR}/src/*.cpp")
set(_stamp "${CMAKE_BINARY_DIR}/layers.checked")
add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src"
            "-DLAYERS=${QUILLMERE_LAYERS}" -P "${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake"
    COMMAND ${CMAKE_COMMAND} -E touch "${_stamp}"
    DEPENDS ${_quillmere_sources} "${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake"
    COMMENT "Checking that every include runs down the layers"
    VERBATIM)
add_custom_target(quillmere_layer_check DEPENDS "${_stamp}")
