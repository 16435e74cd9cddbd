/*
 * Turns wallets into the text of one export file: JSON, CSV or a printable HTML page.
 * openExportSink opens the file and fills an ExportSink whose functions share one Writer through a
 * shared_ptr, so the file's state lives as long as they do. Text flows from a sink's add through
 * Writer::put into appendExport; the first failure stays in the Writer and makes later puts do
 * nothing. A caller runs add for the wallets in order, then finish or abandon; finish writes the
 * form's closing text and gives up the file itself on an error.
 */
#include "export_formats.h"

#include <qrcodegen.h>

#include <cstddef>

#include "export_file.h"
#include "platform.h"
#include "secret.h"

namespace {

std::string_view originName(WalletOrigin origin) {
    return origin == WalletOrigin::Pair ? "pair" : "backup";
}

// Every text of a sink goes through the file's secret buffer: a key is never copied anywhere
// else, not even in part.
struct Writer {
    ExportFile file;
    // The first error met. Once it is set, put writes nothing more, so a run of puts needs only
    // one check at its end.
    Error error;
    std::uint64_t items = 0;
    void put(std::string_view text) {
        if (!error) error = appendExport(file, text);
    }
    // A small number, written a digit at a time: in the paper's QR codes the numbers tell where
    // the dark modules of a key's code lie.
    void number(unsigned value) {
        // Digits come out lowest first and are then turned round: 205 gives 5, 0, 2 and is written
        // as 205. The do loop runs once even for 0, and 12 places are more than the 10 digits a
        // 32-bit unsigned can have.
        char digits[12];
        std::size_t length = 0;
        do {
            digits[length++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        char reversed[12];
        for (std::size_t i = 0; i < length; ++i) reversed[i] = digits[length - 1 - i];
        put({reversed, length});
        platform::secureWipe(digits, sizeof digits);
        platform::secureWipe(reversed, sizeof reversed);
    }
};

// The Writer is made before the file is opened, so `writer` is set even when opening fails and the
// caller can abandon its file.
Error openWriter(const std::string& path, const std::string& shown,
                 std::shared_ptr<Writer>& writer) {
    writer = std::make_shared<Writer>();
    return openExportFile(path, shown, writer->file);
}

void attachEnds(ExportSink& sink, const std::shared_ptr<Writer>& writer,
                std::function<void(Writer&)> trailer) {
    // The trailer goes through put, so it adds nothing after an earlier error; that error also
    // skips finishExportFile, and the file is abandoned here.
    sink.finish = [writer, trailer] {
        trailer(*writer);
        Error error = writer->error;
        if (!error) error = finishExportFile(writer->file);
        if (error) abandonExportFile(writer->file);
        return error;
    };
    sink.abandon = [writer] { abandonExportFile(writer->file); };
}

// ---- JSON ---------------------------------------------------------------------------------------
// The form is fixed and every value is hexadecimal or a fixed word: nothing needs escaping.

void openJson(ExportSink& sink, const std::shared_ptr<Writer>& writer, bool withOrigin) {
    // An error of this put is not returned by openExportSink: it waits in the Writer and comes out
    // of the first add, or of finish where no wallet comes.
    writer->put("[");
    sink.add = [writer, withOrigin](const ExportedWallet& wallet) {
        Writer& out = *writer;
        // The separator goes before an object, so the last one has no comma after it. With no
        // wallet, the trailer makes the file "[]" and a line feed.
        out.put(out.items++ == 0 ? "\n" : ",\n");
        out.put("  {\"address\": \"");
        out.put(wallet.address);
        out.put("\", \"private_key\": \"0x");
        out.put(wallet.key);
        out.put("\"");
        if (withOrigin) {
            out.put(", \"source\": \"");
            out.put(originName(wallet.origin));
            out.put("\"");
        }
        out.put("}");
        return out.error;
    };
    attachEnds(sink, writer, [](Writer& out) { out.put(out.items > 0 ? "\n]\n" : "]\n"); });
}

// ---- CSV ----------------------------------------------------------------------------------------
// Every field is hexadecimal or a fixed word, so none needs quotes; the key keeps its "0x", so
// that no spreadsheet takes it for a number.

void openCsv(ExportSink& sink, const std::shared_ptr<Writer>& writer, bool withOrigin) {
    // The closure below keeps this view, not a copy, so the text behind it must live as long as
    // the sink.
    const std::string_view end = platform::textLineEnd();
    writer->put(withOrigin ? "address,private_key,source" : "address,private_key");
    writer->put(end);
    sink.add = [writer, withOrigin, end](const ExportedWallet& wallet) {
        Writer& out = *writer;
        out.put(wallet.address);
        out.put(",0x");
        out.put(wallet.key);
        if (withOrigin) {
            out.put(",");
            out.put(originName(wallet.origin));
        }
        out.put(end);
        return out.error;
    };
    // A row brings its own line end, so nothing is left to close; with no wallet the file is the
    // header line alone.
    attachEnds(sink, writer, [](Writer&) {});
}

// ---- Paper --------------------------------------------------------------------------------------

constexpr std::string_view kPaperHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<meta name="referrer" content="no-referrer">
<title>Paper wallets</title>
<style>
@page { margin: 12mm; }
body { font-family: sans-serif; color: #000; background: #fff; margin: 12mm; }
h1 { font-size: 14pt; margin: 0 0 2mm; }
.note { font-size: 9pt; margin: 0 0 6mm; }
.card { break-inside: avoid; page-break-inside: avoid; border: 0.4mm solid #000; border-radius: 2mm;
        padding: 4mm; margin: 0 0 6mm; max-width: 170mm; }
.card h2 { font-size: 12pt; margin: 0 0 3mm; }
.part { display: flex; align-items: center; gap: 5mm; }
.part + .part { border-top: 0.3mm dashed #000; margin-top: 3mm; padding-top: 3mm; }
.qr { width: 38mm; height: 38mm; flex: none; }
.label { font-size: 10pt; font-weight: bold; margin: 0 0 1mm; }
.secret .label { text-transform: uppercase; }
.value { font-family: monospace; font-size: 10pt; word-break: break-all; margin: 0; }
</style>
</head>
<body>
<h1>Paper wallets</h1>
<p class="note">Each card holds one account. Fund the address; keep the private key secret: whoever
sees it or its code can spend everything the address holds.</p>
)";

constexpr std::string_view kPaperTail = "</body>\n</html>\n";

// The QR code of `text` (a NUL-terminated text in a secret buffer) as an inline SVG: one path of
// the dark modules, row by row, inside a quiet zone of four modules. The library works in the
// buffers given to it, which are secret ones here.
void putQrCode(Writer& out, const char* text, SecretBuffer<std::uint8_t>& work,
               SecretBuffer<std::uint8_t>& code, std::string_view label) {
    if (out.error) return;
    // `work` is scratch space and `code` receives the modules. The last argument keeps the library
    // from raising the error correction above medium when there is room.
    if (!qrcodegen_encodeText(text, work.data(), code.data(), qrcodegen_Ecc_MEDIUM,
                              qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO,
                              false)) {
        out.error = makeError("the QR code could not be made");
        return;
    }
    constexpr int kQuiet = 4;
    int size = qrcodegen_getSize(code.data());
    // The quiet zone counts on both sides: the smallest code, 21 modules wide, gives a view box of
    // 29.
    unsigned side = static_cast<unsigned>(size + 2 * kQuiet);
    out.put("<svg class=\"qr\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ");
    out.number(side);
    out.put(" ");
    out.number(side);
    out.put("\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"");
    out.put(label);
    out.put("\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"");
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size;) {
            if (!qrcodegen_getModule(code.data(), x, y)) {
                ++x;
                continue;
            }
            // Dark modules side by side become one rectangle, which keeps the path short. A run of
            // 3 at column 5 of row 2 gives M9 6h3v1h-3z: the start moved by the quiet zone, then 3
            // right, 1 down, 3 back and closed.
            int run = 1;
            while (x + run < size && qrcodegen_getModule(code.data(), x + run, y)) ++run;
            out.put("M");
            out.number(static_cast<unsigned>(x + kQuiet));
            out.put(" ");
            out.number(static_cast<unsigned>(y + kQuiet));
            out.put("h");
            out.number(static_cast<unsigned>(run));
            out.put("v1h-");
            out.number(static_cast<unsigned>(run));
            out.put("z");
            x += run;
        }
    }
    out.put("\"/></svg>\n");
    platform::secureWipe(work.data(), work.size());
    platform::secureWipe(code.data(), code.size());
}

struct PaperBuffers {
    SecretBuffer<std::uint8_t> work{qrcodegen_BUFFER_LEN_MAX};
    SecretBuffer<std::uint8_t> code{qrcodegen_BUFFER_LEN_MAX};
    SecretBuffer<char> text{80};  // the code's text, NUL-terminated
    [[nodiscard]] bool ok() const {
        return work.ok(qrcodegen_BUFFER_LEN_MAX) && code.ok(qrcodegen_BUFFER_LEN_MAX) &&
               text.ok(80);
    }
};

Error openPaper(ExportSink& sink, const std::shared_ptr<Writer>& writer) {
    auto buffers = std::make_shared<PaperBuffers>();
    if (!buffers->ok()) return makeError("out of memory");
    writer->put(kPaperHead);
    sink.add = [writer, buffers](const ExportedWallet& wallet) {
        // Number 1000 still passes; 1001 is refused before any of its card is written. The check
        // also makes the cast to unsigned below lossless. The refusal is not kept in the Writer,
        // so the caller must go on to abandon, not finish.
        if (wallet.number > kPaperWalletLimit) {
            return makeError("a paper export holds at most " + std::to_string(kPaperWalletLimit) +
                             " wallets, as it is a page to print, not a store; export more with "
                             "--json or --csv");
        }
        Writer& out = *writer;
        out.put("<section class=\"card\">\n<h2>Wallet ");
        out.number(static_cast<unsigned>(wallet.number));
        out.put("</h2>\n<div class=\"part\">\n");
        char* text = buffers->text.data();
        platform::secureCopy(text, wallet.address.data(), wallet.address.size());
        text[wallet.address.size()] = '\0';
        putQrCode(out, text, buffers->work, buffers->code, "QR code of the address");
        out.put("<div><p class=\"label\">Address (to fund)</p><p class=\"value\">");
        out.put(wallet.address);
        out.put("</p></div>\n</div>\n<div class=\"part secret\">\n");
        // The key takes the address's place in the same buffer: its 64 digits and the NUL need 65
        // of the 80 places. The code holds the bare digits, without "0x", as does the text beside
        // it.
        platform::secureCopy(text, wallet.key.data(), wallet.key.size());
        text[wallet.key.size()] = '\0';
        putQrCode(out, text, buffers->work, buffers->code, "QR code of the private key");
        platform::secureWipe(text, buffers->text.size());
        out.put("<div><p class=\"label\">Private key: secret, never share</p><p class=\"value\">");
        out.put(wallet.key);
        out.put("</p></div>\n</div>\n</section>\n");
        return out.error;
    };
    attachEnds(sink, writer, [](Writer& out) { out.put(kPaperTail); });
    return noError();
}

}  // namespace

std::string formatName(ExportFormat format) {
    switch (format) {
        case ExportFormat::Json: return "json";
        case ExportFormat::Csv: return "csv";
        case ExportFormat::Paper: return "paper";
        case ExportFormat::Keystores: return "keystores";
    }
    return "json";
}

Error openExportSink(ExportFormat format, const std::string& path, const std::string& shown,
                     bool withOrigin, ExportSink& out) {
    out = {};
    out.format = formatName(format);
    // Refused before any file is touched. `out` has its format name by now but no functions, as
    // after the other errors here, so they must not be called then.
    if (format == ExportFormat::Keystores) return makeError("keystores are no file of one form");
    std::shared_ptr<Writer> writer;
    Error error = openWriter(path, shown, writer);
    if (error) {
        abandonExportFile(writer->file);
        return error;
    }
    switch (format) {
        case ExportFormat::Json: openJson(out, writer, withOrigin); break;
        case ExportFormat::Csv: openCsv(out, writer, withOrigin); break;
        case ExportFormat::Paper: error = openPaper(out, writer); break;
        case ExportFormat::Keystores: break;
    }
    // openPaper fails before it sets the sink's functions, so the file already opened has to be
    // given up here.
    if (error) abandonExportFile(writer->file);
    return error;
}
