# cmake -DCHECKER=cmake/CheckLayers.cmake -DWORK=DIR -P check_layers_test.cmake
# The layer check over small trees: each case a tree of a few files and what the check must say of
# it (nothing, or the words that name the fault).

set(LAYERS "platform;keys;store")

# case(NAME EXPECTED FILE CONTENT [FILE CONTENT]...): EXPECTED is "" for a tree the check passes.
function(check_case name expected)
    set(_root "${WORK}/${name}/src")
    file(REMOVE_RECURSE "${WORK}/${name}")
    # The same ground and layers in every tree.
    file(WRITE "${_root}/error.h" "#pragma once\n")
    file(WRITE "${_root}/platform/platform.h" "#pragma once\n#include \"error.h\"\n")
    file(WRITE "${_root}/platform/posix/internal.h" "#include \"platform.h\"\n")
    file(WRITE "${_root}/keys/keccak.h" "#pragma once\n#include \"platform.h\"\n#include <vector>\n")
    file(WRITE "${_root}/store/store.h" "#pragma once\n#include \"keccak.h\"\n")
    set(_rest ${ARGN})
    while(_rest)
        list(POP_FRONT _rest _file _content)
        file(WRITE "${_root}/${_file}" "${_content}")
    endwhile()
    execute_process(COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${_root}" "-DLAYERS=${LAYERS}"
                            -P "${CHECKER}"
                    RESULT_VARIABLE _result ERROR_VARIABLE _said OUTPUT_QUIET)
    string(REGEX REPLACE "[ \n]+" " " _said "${_said}")
    if(expected STREQUAL "")
        if(NOT _result EQUAL 0)
            message(SEND_ERROR "${name}: refused a tree that keeps to the layers: ${_said}")
        endif()
    elseif(_result EQUAL 0)
        message(SEND_ERROR "${name}: passed, where it should say: ${expected}")
    else()
        string(FIND "${_said}" "${expected}" _at)
        if(_at EQUAL -1)
            message(SEND_ERROR "${name}: said \"${_said}\", not \"${expected}\"")
        endif()
    endif()
endfunction()

check_case(down "")
check_case(main_uses_all "" main.cpp "#include \"store.h\"\n#include \"error.h\"\n")
check_case(up "src/keys/keccak.cpp: \"store.h\" is src/store/store.h, a layer above"
           keys/keccak.cpp "#include \"keccak.h\"\n#include \"store.h\"\n")
check_case(platform_up "src/platform/posix/files.cpp: \"keccak.h\" is src/keys/keccak.h"
           platform/posix/files.cpp "  #  include \"keccak.h\"\n")
check_case(ground_up "src/consts.cpp: \"platform.h\" is src/platform/platform.h"
           consts.cpp "#include \"platform.h\"\n")
check_case(by_folder "src/keys/wallets.cpp: \"store/store.h\" names a folder"
           keys/wallets.cpp "#include \"store/store.h\"\n")
check_case(unknown_folder "src/extras is no layer" extras/more.cpp "\n")
