#pragma once

// Linux only: the tests that fill a disk mount one of their own.
#ifndef _WIN32

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// A tmpfs of `size` mounted on `directory` for one scope; only root may mount one.
struct SmallDisk {
    std::string directory;
    bool mounted = false;
    SmallDisk(const std::string& where, const char* size) : directory(where) {
        std::filesystem::create_directories(directory);
        mounted = geteuid() == 0 && mount("tmpfs", directory.c_str(), "tmpfs", 0,
                                          ("size=" + std::string(size)).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(directory.c_str(), MNT_DETACH);
    }
};

#endif
