// The file an export writes: new, for its owner alone, whole or absent. Its text goes through a
// secret buffer, since it holds private keys, and reaches the disk under no name (or a hidden
// temporary one where the system has no unnamed files) until it is whole and flushed; only then is
// it given its name, never over anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "platform.h"
#include "secret.h"

inline constexpr std::uint32_t kExportFileMode = 0600;

struct ExportFile {
    std::string path;
    std::string shown;      // how messages name it
    std::string temporary;  // the hidden name it has until it is whole, where it needs one
    platform::File file{};
    bool open = false;
    bool unnamed = false;
    SecretBuffer<char> buffer;
    std::size_t used = 0;
};

// Why `path` (named `shown`) cannot take a new export, or no error: "-" (a key never goes to an
// output), and anything already there, a file, a directory, a link (even one that leads nowhere)
// or a device such as /dev/stdout, is refused with the reason.
[[nodiscard]] Error exportPathRefusal(const std::string& path, const std::string& shown);

// Opens a new file that becomes `path` once finished: unnamed where the system has such files,
// else under a hidden temporary name beside it. Refuses what exportPathRefusal refuses.
[[nodiscard]] Error openExportFile(const std::string& path, const std::string& shown,
                                   ExportFile& out);

// Adds `text` to the file, through its secret buffer.
[[nodiscard]] Error appendExport(ExportFile& out, std::string_view text);

// Writes what is left, flushes the file to the disk, and gives it its name where nothing has that
// name, then flushes the directory. An interrupt that came before the naming leaves nothing, with
// "the export was not written". On any error nothing is left under `path` or the temporary name.
[[nodiscard]] Error finishExportFile(ExportFile& out);

// Closes the file and removes its temporary name, if it has one: nothing of it is left. Wipes the
// buffer.
void abandonExportFile(ExportFile& out);
