# cmake -DSOURCE_DIR=src -DLAYERS="platform;keys;..." -P CheckLayers.cmake
# Fails, naming each, on an include in src/ that names a folder or reaches a header of a higher
# layer. The ground (files directly in src/ but the programs' main files) ranks below every layer;
# the main files rank above them all.

string(REPLACE " " ";" LAYERS "${LAYERS}")
file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.c"
     "${SOURCE_DIR}/*.cpp")
list(LENGTH LAYERS _top)
math(EXPR _top "${_top} + 1")

# The rank of a file by where it lies: 0 the ground, 1.. the layers in order, _top the main files.
function(rank_of file out)
    string(FIND "${file}" "/" _slash)
    if(_slash EQUAL -1)
        if(file MATCHES "main\\.cpp$")
            set(${out} ${_top} PARENT_SCOPE)
        else()
            set(${out} 0 PARENT_SCOPE)
        endif()
        return()
    endif()
    string(SUBSTRING "${file}" 0 ${_slash} _folder)
    list(FIND LAYERS "${_folder}" _index)
    if(_index EQUAL -1)
        message(FATAL_ERROR "src/${file}: src/${_folder} is no layer (${LAYERS})")
    endif()
    math(EXPR _rank "${_index} + 1")
    set(${out} ${_rank} PARENT_SCOPE)
endfunction()

# Every header by its bare name, with the rank of where it lies.
foreach(_file IN LISTS _files)
    if(_file MATCHES "\\.h$")
        get_filename_component(_name "${_file}" NAME)
        rank_of("${_file}" _rank)
        set("_header_${_name}" ${_rank})
        set("_header_at_${_name}" "${_file}")
    endif()
endforeach()

set(_faults "")
foreach(_file IN LISTS _files)
    rank_of("${_file}" _rank)
    file(STRINGS "${SOURCE_DIR}/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line IN LISTS _includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" _included "${_line}")
        if(_included MATCHES "/")
            string(APPEND _faults "\n  src/${_file}: \"${_included}\" names a folder: include headers by their bare name")
        elseif(DEFINED "_header_${_included}" AND _header_${_included} GREATER _rank)
            string(APPEND _faults "\n  src/${_file}: \"${_included}\" is src/${_header_at_${_included}}, a layer above")
        endif()
    endforeach()
endforeach()
if(_faults)
    message(FATAL_ERROR "Includes against the layers (${LAYERS}, lowest first):${_faults}")
endif()
