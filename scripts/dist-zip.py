#!/usr/bin/env python3
"""Zips one directory tree so that the bytes depend on nothing but its files' names and contents.

Usage: dist-zip.py PARENT NAME EPOCH OUT

The zip holds NAME/ and everything under PARENT/NAME, in the order of their names, each dated
EPOCH (seconds since 1970, written as UTC) and marked 0755 when its owner may run it, 0644
otherwise. No entry carries an extra field (no owners, no access times), and the compression
level is fixed, so the result is the same whatever the umask, the clock or the order in which the
file system lists a directory.
"""

import os
import stat
import sys
import time
import zipfile

UNIX = 3  # "made by" a Unix zip, so that unzip there gives the modes below back


def entries(parent, name):
    """Every directory and file of PARENT/NAME as (archive name, path), sorted by archive name."""
    found = [(name + "/", os.path.join(parent, name))]
    for directory, subdirectories, files in os.walk(os.path.join(parent, name)):
        relative = os.path.relpath(directory, parent).replace(os.sep, "/")
        for subdirectory in subdirectories:
            found.append((relative + "/" + subdirectory + "/", os.path.join(directory, subdirectory)))
        for file in files:
            found.append((relative + "/" + file, os.path.join(directory, file)))
    return sorted(found)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write("usage: dist-zip.py PARENT NAME EPOCH OUT\n")
        return 2
    parent, name, epoch, out = argv[1], argv[2], int(argv[3]), argv[4]
    date_time = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for archive_name, path in entries(parent, name):
            info = zipfile.ZipInfo(archive_name, date_time)
            info.create_system = UNIX
            if archive_name.endswith("/"):
                info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10  # MS-DOS directory bit
                archive.writestr(info, b"")
                continue
            mode = 0o755 if os.stat(path).st_mode & stat.S_IXUSR else 0o644
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as file:
                archive.writestr(info, file.read(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
