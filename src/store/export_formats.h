// The forms an export writes proven wallets in, each behind one small interface (a sink) so that
// the export reads and proves the store the same way whatever it writes: JSON and CSV for scripts
// and spreadsheets, and a page of paper wallets to print, with QR codes. Another form (a directory
// of keystores) plugs in as one more sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

// Where a wallet of the export was stored.
enum class WalletOrigin { Pair, Backup };

struct ExportedWallet {
    std::uint64_t number = 0;  // 1-based, in the export's order
    std::string_view address;  // proven: the EIP-55 address of `key`
    std::string_view key;      // proven: 64 lowercase hexadecimal digits, in a secret buffer
    WalletOrigin origin = WalletOrigin::Pair;
};

// One form's writer. `add` takes the wallets in order; `finish` completes the output and puts it
// in place, whole; `abandon` leaves nothing of it behind. After an error of `add`, only `abandon`
// is called.
struct ExportSink {
    std::string format;  // as the report names it: "json", "csv", "paper"
    std::function<Error(const ExportedWallet& wallet)> add;
    std::function<Error()> finish;
    std::function<void()> abandon;
};

// Keystores is a folder of keystore files, not a file: its sink is the keystore export's own.
enum class ExportFormat { Json, Csv, Paper, Keystores };

// A page to print, not a store: more wallets than this are refused.
inline constexpr std::uint64_t kPaperWalletLimit = 1000;

// A sink that writes `format` into a new file at `path` (named `shown` in messages), for its owner
// alone, whole or absent (see export_file.h); refuses a path that exists, and "-". With
// `withOrigin`, JSON objects and CSV rows also name each wallet's origin ("source": "pair" or
// "backup").
//   JSON: one array of {"address": "0x...", "private_key": "0x..."} objects, Foundry's field names,
//         a line each, and a final line feed.
//   CSV: RFC 4180, the header address,private_key; every line ends as the system ends text lines
//        (a line feed; CR LF on Windows), the last included.
//   Paper: one HTML page without script, links or anything from outside: a card per wallet with
//          its number, the address and the private key each as text and as a QR code (error
//          correction M, drawn as inline SVG), the key's marked secret; at most kPaperWalletLimit.
// Keystores are refused here.
[[nodiscard]] Error openExportSink(ExportFormat format, const std::string& path,
                                   const std::string& shown, bool withOrigin, ExportSink& out);

// The report's name of a form: "json", "csv", "paper" or "keystores".
[[nodiscard]] std::string formatName(ExportFormat format);
