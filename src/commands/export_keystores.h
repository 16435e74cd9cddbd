// The keystore form of an export: every proven wallet into a keystore file of its own, in a folder
// that exists, as one keystore batch (one key derivation, all of it or none of it).
#pragma once

#include <string>
#include <vector>

#include "export_formats.h"
#include "keystore.h"
#include "keystore_batch.h"
#include "platform.h"

struct KeystoreExport {
    std::string directory;  // the folder the keystores go into
    std::string shown;      // how messages name it
    const KeystorePassword* password = nullptr;
    KdfParams params;
    // The private-key files of the export, open, in its order (the pair's, then the backups'):
    // the same files the proof reads, read again while the keystores are written.
    std::vector<const platform::File*> keyFiles;
};

// A sink for the export's proof: `add` keeps nothing of a wallet but a keyed digest of its number
// and key; `finish` writes the keystores, reading the keys again from `keyFiles` (in constant
// memory, through secret buffers) and, before any keystore takes its name, holds what it read to
// what was proven: a key that differs, or a file that ends early, stops it with the folder as it
// was. An interrupt undoes the batch ("interrupted"). `abandon` writes nothing.
[[nodiscard]] Error openKeystoreSink(const KeystoreExport& options, ExportSink& out);

namespace export_keystores::testing {

// Called once the proof is done, before the keys are read again; nullptr for none. Gives the hook
// that was in place.
using BetweenPasses = void (*)();
BetweenPasses replaceBetweenPasses(BetweenPasses hook);

}  // namespace export_keystores::testing
