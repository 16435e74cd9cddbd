#include "consts.h"

#ifndef QUILLMERE_CONTACT_URL
#error "QUILLMERE_CONTACT_URL is set by the build"
#endif

const std::string_view kContactAddress = QUILLMERE_CONTACT_URL;

const std::string_view kBanner =
    "\n"
    " _____                                                             _____ \n"
    "( ___ )-----------------------------------------------------------( ___ )\n"
    " |   |                      Quillmere                              |   | \n"
    " |   |                                                             |   | \n"
    " |   |    ▄▀▀▀▄ █   █ ▀▀█▀▀ █     █     █▄ ▄█ █▀▀▀▀ █▀▀▀▄ █▀▀▀▀    |   | \n"
    " |   |    █   █ █   █   █   █     █     █ ▀ █ █     █   █ █        |   | \n"
    " |   |    █   █ █   █   █   █     █     █   █ █▀▀▀  █▄▄▄▀ █▀▀▀     |   | \n"
    " |   |    █ ▄ █ █   █   █   █     █     █   █ █     █ ▀▄  █        |   | \n"
    " |   |    █  ▀▄ █   █   █   █     █     █   █ █     █  ▀▄ █        |   | \n"
    " |   |     ▀▀ ▀  ▀▀▀  ▀▀▀▀▀ ▀▀▀▀▀ ▀▀▀▀▀ ▀   ▀ ▀▀▀▀▀ ▀   ▀ ▀▀▀▀▀    |   | \n"
    " |___|                      By Tarnwick                            |___| \n"
    "(_____)-----------------------------------------------------------(_____)\n";
