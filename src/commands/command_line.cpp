/*
 * Turns the program's arguments into one CommandLine value and then carries it out.
 * parseCommandLine looks over the raw arguments first, hands them to CLI11, and then checks by
 * command which options fit together; its option helpers copy what was given into the CommandLine
 * and give back a message when something is wrong. A usage error travels as a value inside
 * CommandLineResult, so nothing has been run or written when one is found. runCommandLine prints
 * such an error, or passes the line to runCommand, which relies on the combinations already
 * refused by the parser. Last, the command's status is settled together with what became of its
 * standard output.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>

#include "address_command.h"
#include "bip39.h"
#include "check_command.h"
#include "commands.h"
#include "export_command.h"
#include "export_line.h"
#include "keystore_commands.h"
#include "phrase_commands.h"
#include "platform.h"
#include "recover_command.h"
#include "text.h"
#include "vanity_command.h"

namespace {

// Printed exactly as it stands, so the text begins right after the opening parenthesis, with no
// empty first line, and its last line break ends the output. The limits it quotes are enforced
// elsewhere in this code: COUNT in readCount, the nonce in readNonce, the sum I+COUNT in
// parseCommandLine. A change to one of them has to be made in both places.
constexpr std::string_view kUsage =
    R"(Usage: quillmere
       quillmere create COUNT [--dir DIR] [--mnemonic FILE [PHRASE OPTIONS]]
       quillmere create COUNT [--prefix HEX] [--suffix HEX] [--pattern P]
                        [--nonce N] [--case-sensitive] [--dir DIR]
       quillmere create COUNT --keystore DIR [--password-file F | --password]
                        [--kdf standard|light]
                        [--mnemonic FILE [PHRASE OPTIONS]]
       quillmere check [DIR] [--mnemonic FILE [PHRASE OPTIONS] [--backups]]
       quillmere check --keystore PATH [--password-file F | --password]
       quillmere recover [DIR] [--set-aside]
       quillmere new-mnemonic FILE [--words N] [--path P]
                              [--passphrase-file F | --passphrase]
       quillmere addresses COUNT --mnemonic FILE [PHRASE OPTIONS]
       quillmere export [DIR] (--json FILE | --csv FILE | --paper FILE)
                        [--backups]
       quillmere export [DIR] --keystore OUTDIR [--password-file F | --password]
                        [--kdf standard|light] [--backups]
       quillmere address [--key-file FILE]
       quillmere address --keystore FILE [--password-file F | --password]
       quillmere --help | --version

Makes fresh Ethereum accounts on this machine, offline. Without arguments,
Quillmere opens its menu.

Commands:
  create COUNT   Make COUNT wallets (0 to 2147483647, digits only) and store
                 them: addresses.txt and privateKeys.txt are replaced whole and
                 their earlier contents appended to addresses.txt-backup.txt
                 and privateKeys.txt-backup.txt. When done, one line on
                 standard output; meanwhile a progress line on standard error
                 if that is a terminal. Ctrl+C undoes a batch not yet in place.
    --dir DIR    Store the pair and its backups in DIR, which must exist.
                 Without it the pair goes beside the program and the backups
                 into the working directory, as from the menu.
    --mnemonic FILE
                 Instead of independent random keys, make accounts I to
                 I+COUNT-1 of the recovery phrase (BIP-39, English) in FILE,
                 which must be readable by you alone. With FILE "-" the phrase
                 is read from standard input, or typed at the terminal without
                 being shown. The phrase itself is never taken as an argument.
    --prefix HEX, --suffix HEX
                 Vanity addresses: make only wallets whose addresses start with
                 HEX (an 0x in front is allowed) or end with it. Each may be
                 given several times: an address matches when it starts with
                 any prefix and ends with any suffix. Every digit takes 16
                 times as long. Each wallet comes from a fresh random key,
                 independent of the others. Ctrl+C ends the search and stores
                 the wallets found so far (none found: nothing changes).
    --pattern P  Vanity digits anywhere: P is up to 40 hexadecimal digits and
                 dots from the address's first digit, each dot any digit
                 (....beef: beef as digits 5 to 8). May be given several times
                 (any one matches) and with --prefix and --suffix (each kind
                 given must match). Only the fixed digits take time.
    --nonce N    Match the address of the contract each wallet creates with
                 nonce N (0 to 4294967295: 0 for its first transaction; every
                 earlier one moves it on), not the wallet's own; a line per
                 wallet says "0xWALLET deploys 0xCONTRACT at nonce N".
    --case-sensitive
                 Letters must match the checksummed (EIP-55) address as
                 written: each letter takes twice as long again.
    --keystore DIR
                 Instead of the pair, write one keystore file per wallet (Web3
                 Secret Storage, which geth, Foundry, ethers and MetaMask open)
                 into DIR, which must exist: named as geth names them, readable
                 by you alone, all of the batch or none of it, and no key in
                 the clear anywhere. Also with --mnemonic, --prefix and
                 --suffix; not with --dir.
    --password-file F, --password
                 The keystores' password: the first line of F, a file readable
                 by you alone, or typed twice without being shown. Not empty.
    --kdf standard|light
                 The password's key derivation: standard (scrypt n=262144,
                 the default, as geth) or light (n=4096, as geth --lightkdf).
                 The batch derives its key once; whoever imports a file pays
                 one derivation for it: about a second and 256 MiB at
                 standard, a few milliseconds at light.
  check [DIR]    Prove that every stored address belongs to the private key on
                 its line, as quillmere-check does: the files in DIR, or the
                 pair beside the program and the backups in the working
                 directory. With --mnemonic FILE, prove too that line 1 of
                 privateKeys.txt holds account I of the phrase, line 2 account
                 I+1, and so on.
    --backups    With --mnemonic: name the runs of the phrase's accounts in
                 the backups too, wherever each starts.
  check --keystore PATH
                 Prove the keystore file PATH, or every keystore in the folder
                 PATH, of this program or another: with the password (as for
                 create; here it may be empty), each file's MAC, key and
                 address; without it, their form and names only.
  recover [DIR]  Finish or undo a batch that a stopped run left half stored
                 (found as check finds the files), without making a new one.
                 In a keystore folder: the stopped keystore batch.
    --set-aside  Where what that needs is gone for good: rename the batch's
                 files that are proven its own, and its record, to names
                 beginning "quillmere-stopped-batch", put the pair before it
                 back when both of its files are found, and say where each
                 key now is.
  new-mnemonic FILE
                 Write a fresh recovery phrase to FILE, a new file readable by
                 you alone, and show the address of its account 0, to compare
                 with another wallet before funding anything. Not a word of
                 the phrase is printed.
    --words N    12, 15, 18, 21 or 24 words: 24 unless given.
  addresses COUNT
                 Print the addresses of accounts I to I+COUNT-1 of the phrase,
                 one a line and nothing else; no key is written anywhere.
  export [DIR]   Write the wallets (found as check finds them, each line proven
                 first) to FILE, a new file readable by you alone, written whole
                 or not at all: --json FILE (Foundry's {"address",
                 "private_key"} objects), --csv FILE (address,private_key) or
                 --paper FILE (an HTML page to print, with QR codes; at most
                 1000 wallets).
    --keystore OUTDIR
                 Instead, one keystore file per wallet into OUTDIR, which must
                 exist, as create --keystore writes them (the same password
                 options and --kdf): one key derivation, all or none.
    --backups    The backups' wallets too, after the pair's, each named "pair"
                 or "backup".
  address        Print the address of the private key in --key-file FILE (a
                 file readable by you alone) or on standard input.
    --keystore FILE
                 Instead, open the keystore FILE with its password and print
                 the address its key proves (status 1, said on standard error,
                 when its "address" field names another).

Phrase options:
  --first-index I
                 The first account: 0 unless given. I+COUNT may be at most
                 2147483648.
  --passphrase-file F
                 The BIP-39 passphrase (the "25th word"): the first line of F,
                 a file readable by you alone.
  --passphrase   Type the passphrase at the terminal, without its being shown
                 (twice for new-mnemonic, which records nothing of it).
  --path P       Where account i lies: standard (the default, m/44'/60'/0'/0/i,
                 as MetaMask), ledger-live (m/44'/60'/i'/0/0) or ledger-legacy
                 (m/44'/60'/0'/i, as Ledger's older app and MyEtherWallet).

Options:
  -h, --help     Show this text.
  -V, --version  Show the version.

Exit status: 0 done; 1 failed (a dated line on standard error) or, for check,
a fault found or nothing compared with the phrase; 2 a usage error or, for
check, files (or a recovery phrase) that cannot be read.
)";

// The CommandLine beside the error is a default one and means nothing; runCommandLine looks at the
// error first. The message is a bare phrase with no program name and no line break, because
// usageErrorText puts those around it.
CommandLineResult usageError(std::string message) { return {{}, makeError(std::move(message))}; }

// A lone "-" is no option, since it is the value that stands for standard input in "--mnemonic -".
// The test goes by form alone: "-5" and "--" pass it too, so callers that care about "--" compare
// it themselves.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// An argument that nothing took: `command` is the command it came after, if any.
CommandLineResult unexpected(const std::string& argument, const CLI::App* command) {
    // The dash is tested first, so a mistyped option is called an option whether or not a command
    // came before it. A plain word with no command, as in "quillmere crate 5", is taken for a
    // mistyped command ("crate"), while "create 5 6" complains of "6" after create.
    if (isOption(argument)) return usageError("unknown option " + quoteText(argument));
    if (command == nullptr) return usageError("unknown command " + quoteText(argument));
    return usageError("unexpected argument " + quoteText(argument) + " after " +
                      command->get_name());
}

// COUNT is digits and nothing else, and must fit the batch size: no sign, no space, and nothing
// cut down to size.
bool readCount(const std::string& text, std::int32_t& count) {
    // The empty text needs its own test, because all_of is true of an empty range. Checking the
    // characters here settles the form before parseInteger sees the text: "+5", " 5" and "5x" all
    // stop at this point.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // Digits alone may still be too large: "2147483648" passes the test above and is refused by
    // this bound, 2147483647. Since the bound is the largest std::int32_t, the cast below loses
    // nothing. On failure `count` keeps what it held.
    IntegerResult parsed = parseInteger(text, 0, std::numeric_limits<std::int32_t>::max());
    if (parsed.error) return false;
    count = static_cast<std::int32_t>(parsed.value);
    return true;
}

// A nonce is digits and nothing else, 0 to 2^32 - 1, as an account's transaction count.
bool readNonce(const std::string& text, std::uint32_t& nonce) {
    // The same form as COUNT, tested in the same way; the two differ in range, as a nonce may
    // reach 4294967295, which a std::int32_t cannot hold.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    IntegerResult parsed = parseInteger(text, 0, std::numeric_limits<std::uint32_t>::max());
    if (parsed.error) return false;
    nonce = static_cast<std::uint32_t>(parsed.value);
    return true;
}

// What an option that lacks its value needs, in the usage error.
std::string neededBy(const std::string& option) {
    // The messages are shared by three places: beforeParsing for a value that is missing, the
    // option readers for one that is an empty string, and the handler of CLI11's ArgumentMismatch.
    // Names are compared whole, with their dashes and without "=".
    if (option == "--mnemonic") return "--mnemonic needs a file, or - for standard input";
    if (option == "--first-index") return "--first-index needs a number";
    if (option == "--words") return "--words needs 12, 15, 18, 21 or 24";
    if (option == "--passphrase-file") return "--passphrase-file needs a file";
    if (option == "--path") return "--path needs standard, ledger-live or ledger-legacy";
    if (option == "--prefix") return "--prefix needs hexadecimal digits";
    if (option == "--suffix") return "--suffix needs hexadecimal digits";
    if (option == "--pattern") return "--pattern needs hexadecimal digits and dots";
    if (option == "--nonce") return "--nonce needs a number from 0 to 4294967295";
    if (option == "--keystore")
        return "--keystore needs a directory (for check, a file or a directory)";
    if (option == "--password-file") return "--password-file needs a file";
    if (option == "--kdf") return "--kdf needs standard or light";
    // Whatever was not matched above is answered as --dir, the one option of kValueOptions without
    // a line of its own. A new option that takes a value therefore needs a line here as well as an
    // entry in that table, or its error would speak of a directory.
    return "--dir needs a directory";
}

// The options that take a value.
constexpr const char* kValueOptions[] = {
    "--dir",      "--mnemonic",      "--first-index", "--words",   "--passphrase-file",
    "--path",     "--prefix",        "--suffix",      "--pattern", "--nonce",
    "--keystore", "--password-file", "--kdf"};

// Tells a forgotten value from a value that merely begins with a dash. An option that takes a
// value is matched alone or with "=" right after its name, so "--path=standard" is known and
// "--pathname" is not; a flag is matched whole.
bool isKnownOption(const std::string& argument) {
    for (const char* option : kValueOptions) {
        if (argument == option || argument.starts_with(std::string(option) + "=")) return true;
    }
    for (const char* flag :
         {"--passphrase", "--password", "--backups", "-h", "--help", "-V", "--version"}) {
        if (argument == flag) return true;
    }
    return false;
}

// Whether an argument reads as a recovery phrase, whole or in its last part after a directory:
// one given where a file is expected, as other programs take it.
bool readsAsPhrase(const std::string& argument) {
    // Either kind of slash counts on every platform. With "wallets/" in front of a phrase, the
    // part after the last slash is what looks like one; without a slash, find_last_of gives npos
    // and the first test alone decides, so substr is never reached with it.
    std::size_t slash = argument.find_last_of("/\\");
    return looksLikePhrase(argument) ||
           (slash != std::string::npos && looksLikePhrase(argument.substr(slash + 1)));
}

// What is wrong with the arguments before CLI11 reads them, or empty: a phrase among them (never
// repeated), an option whose value is missing before the next option, or an option after "--".
std::string beforeParsing(const std::vector<std::string>& arguments) {
    // This loop runs to its end before the next one starts, so that a phrase anywhere on the line
    // is refused before another message could quote an argument. The message names the argument by
    // its position, 1 being the first after the program's name, which is skipped.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (readsAsPhrase(arguments[i])) {
            return "argument " + std::to_string(i) +
                   " reads as a recovery phrase, which is not shown here and never taken as an "
                   "argument (other users can see a command's arguments): put the phrase in a "
                   "file that only you can read and give that file, or give --mnemonic - and "
                   "type it";
        }
    }
    // Set by the first "--"; from there on the words are positional, and further "--" are passed
    // over. A known option found after it is refused by name here, where it would otherwise be
    // taken for a COUNT, a directory or a leftover word.
    bool ended = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            if (ended) continue;
            ended = true;
            continue;
        }
        if (ended) {
            if (isKnownOption(argument)) {
                return quoteText(argument) +
                       " comes after \"--\", which ends the options: put the options before it";
            }
            continue;
        }
        // Three forms lack a value: "--dir=", "--dir" as the last argument, and "--dir" followed
        // by a known option or "--". So "--prefix --suffix ab" is answered with what --prefix
        // needs. A following "-" is let through as a value, and so is a word with a dash that is
        // no known option, which is left to CLI11. `next` is tested before arguments[i + 1] is
        // read, which keeps the index inside the vector.
        for (const char* option : kValueOptions) {
            if (argument == std::string(option) + "=") return neededBy(option);
            bool next = i + 1 < arguments.size();
            if (argument == option &&
                (!next || (isOption(arguments[i + 1]) && isKnownOption(arguments[i + 1])) ||
                 arguments[i + 1] == "--")) {
                return neededBy(option);
            }
        }
    }
    return "";
}

// The account path named `text`, or false.
bool readPath(const std::string& text, AccountPath& path) {
    // The names come from pathName, so the spelling accepted here is the one used there. `path` is
    // written on a match alone; after a false result it still holds its earlier value.
    for (AccountPath each :
         {AccountPath::Standard, AccountPath::LedgerLive, AccountPath::LedgerLegacy}) {
        if (text == pathName(each)) {
            path = each;
            return true;
        }
    }
    return false;
}

// An option that may be given once, with a value: how often it was given, and the last value.
struct OnceOption {
    // Written by CLI11 through the reference that add hands it; an empty string may mean "not
    // given" or "given as empty", so readers look at `given` first.
    std::string value;
    int given = 0;
    // CLI11 keeps a reference to `value` and the callback keeps `this`, so the object must stay
    // where it is, neither moved nor copied elsewhere, until parsing is over. TakeLast makes CLI11
    // accept a repeated option, which it would otherwise reject in its own words; the count lets
    // the readers refuse it in this program's words.
    CLI::Option* add(CLI::App* command, const std::string& name) {
        return command->add_option(name, value)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
            ->each([this](const std::string&) { ++given; });
    }
};

// --mnemonic FILE, --first-index I and the passphrase and path, as create, check and addresses
// take them; new-mnemonic takes only the passphrase and the path.
struct PhraseOptions {
    OnceOption file;
    OnceOption first;
    OnceOption passphraseFile;
    OnceOption path;
    // How often --passphrase was given. It is a count, not a bool, so that a second one can be
    // refused like a repeated option with a value.
    int askPassphrase = 0;
    // Without `withFile` the options --mnemonic and --first-index are not known to the command at
    // all: `file` and `first` stay ungiven, and someone who types them gets the unknown option
    // error. As in OnceOption, the callback holds `this`, so the object has to outlive the parse.
    void addTo(CLI::App* command, bool withFile = true) {
        if (withFile) {
            file.add(command, "--mnemonic");
            first.add(command, "--first-index");
        }
        passphraseFile.add(command, "--passphrase-file");
        path.add(command, "--path");
        command->add_flag_function(
            "--passphrase", [this](std::int64_t n) { askPassphrase += static_cast<int>(n); });
    }
    // The passphrase and the path into `line`; a usage error's message, or empty.
    std::string readKeys(CommandLine& line, bool hasPhrase) const {
        // Repeats are refused before anything is compared, so the counts are 0 or 1 in the tests
        // that follow. `hasPhrase` is passed in because the two callers know it differently: read
        // has just looked for --mnemonic, while new-mnemonic passes true, since it makes the
        // phrase itself. On an error `line` may be half filled, and the callers then drop it.
        for (const OnceOption* option : {&passphraseFile, &path}) {
            if (option->given > 1) {
                return (option == &path ? "--path" : "--passphrase-file") +
                       std::string(" given more than once");
            }
        }
        if (askPassphrase > 1) return "--passphrase given more than once";
        bool any = passphraseFile.given + path.given + askPassphrase > 0;
        if (any && !hasPhrase) return "--passphrase and --path need --mnemonic FILE";
        if (askPassphrase == 1 && passphraseFile.given == 1) {
            return "--passphrase and --passphrase-file: give one of them";
        }
        if (passphraseFile.given == 1) {
            // beforeParsing catches a missing value and "--passphrase-file=", but a separate empty
            // argument, as a shell passes for "", gets this far.
            if (passphraseFile.value.empty()) return neededBy("--passphrase-file");
            line.passphraseFile = passphraseFile.value;
        }
        line.askPassphrase = askPassphrase == 1;
        // Without --path nothing is read and line.path keeps the default it was made with; with
        // it, readPath writes the field itself when the name is known.
        if (path.given == 1 && !readPath(path.value, line.path)) {
            return "--path must be standard, ledger-live or ledger-legacy, not " +
                   quoteText(path.value);
        }
        return "";
    }
    // Into `line`; a usage error's message, or empty.
    std::string read(CommandLine& line) const {
        // Into `line` goes the phrase's file first, since readKeys is told through it whether
        // there is a phrase for the passphrase and the path to belong to. The sum of first index
        // and COUNT cannot be judged here, as check has no COUNT; parseCommandLine does that for
        // the commands that have one.
        if (file.given > 1) return "--mnemonic given more than once";
        if (first.given > 1) return "--first-index given more than once";
        if (file.given == 1) {
            if (file.value.empty()) return neededBy("--mnemonic");
            line.phraseFile = file.value;
        }
        std::string wrong = readKeys(line, line.phraseFile.has_value());
        if (!wrong.empty()) return wrong;
        if (first.given == 1) {
            if (!line.phraseFile) return "--first-index needs --mnemonic FILE";
            std::int32_t index = 0;
            // readCount gives 0 to 2147483647, which is just the range of account numbers, so it
            // serves here too and the cast to unsigned below changes no value.
            if (!readCount(first.value, index)) {
                return "--first-index must be a whole number from 0 to 2147483647 in digits "
                       "only, not " +
                       quoteText(first.value);
            }
            line.firstIndex = static_cast<std::uint32_t>(index);
        }
        return "";
    }
};

// --keystore, --password-file, --password and --kdf, as create and check take them.
struct KeystoreOptions {
    OnceOption keystore;
    OnceOption passwordFile;
    OnceOption kdf;
    int askPassword = 0;
    // check leaves --kdf out, since it chooses no derivation: there `kdf` stays ungiven, and
    // "check --kdf light" ends as an unknown option. The callback and the OnceOptions refer to
    // this object, which must stay in place until the parse is done.
    void addTo(CLI::App* command, bool withKdf) {
        keystore.add(command, "--keystore");
        passwordFile.add(command, "--password-file");
        if (withKdf) kdf.add(command, "--kdf");
        command->add_flag_function("--password",
                                   [this](std::int64_t n) { askPassword += static_cast<int>(n); });
    }
    // Into `line`; a usage error's message, or empty.
    std::string read(CommandLine& line, bool create) const {
        // The options are told apart by address, which is why the loop goes over pointers to the
        // members and not over copies of them. After the loop each count is 0 or 1.
        for (const OnceOption* option : {&keystore, &passwordFile, &kdf}) {
            if (option->given > 1) {
                return (option == &keystore       ? std::string("--keystore")
                        : option == &passwordFile ? std::string("--password-file")
                                                  : std::string("--kdf")) +
                       " given more than once";
            }
        }
        if (askPassword > 1) return "--password given more than once";
        bool any = passwordFile.given + kdf.given + askPassword > 0;
        // Without --keystore the other options would have nothing to apply to, so they are refused
        // rather than ignored. With none of them given, `line` is left untouched, and
        // line.keystore stays empty, which is how the rest of the code tells a pair from
        // keystores.
        if (keystore.given == 0) {
            if (any) return "--password, --password-file and --kdf need --keystore";
            return "";
        }
        if (keystore.value.empty()) return neededBy("--keystore");
        line.keystore = keystore.value;
        if (askPassword == 1 && passwordFile.given == 1) {
            return "--password and --password-file: give one of them";
        }
        if (passwordFile.given == 1) {
            if (passwordFile.value.empty()) return neededBy("--password-file");
            line.passwordFile = passwordFile.value;
        }
        line.askPassword = askPassword == 1;
        // A keystore cannot be written without a password, so create insists on a source for it.
        // check passes false: with no password it still has the form and the names of the files to
        // look at.
        if (create && !line.passwordFile && !line.askPassword) {
            return "--keystore needs the password: --password-file F, or --password to type it";
        }
        if (kdf.given == 1) {
            // "standard" passes both tests and changes nothing, leaving line.lightKdf as it was
            // made; other words, including "Light" with a capital, are refused.
            if (kdf.value == "light") {
                line.lightKdf = true;
            } else if (kdf.value != "standard") {
                return "--kdf must be standard or light, not " + quoteText(kdf.value);
            }
        }
        return "";
    }
};

}  // namespace

// CLI11 reports through exceptions; they end here, and a usage error leaves as a value.
CommandLineResult parseCommandLine(const std::vector<std::string>& arguments) {
    // CLI11 is used to split the line into commands, options and words. Numbers and combinations
    // are judged further down, from the strings and counts it leaves in the locals of this
    // function. Those locals are bound by reference, so they have to be declared before app.parse
    // and live past it.
    CLI::App app("", "quillmere");
    // Where Windows would take "/x" for an option, a directory "/x" is meant.
    app.allow_windows_style_options(false);
    // The extras are named by this program, in its own words.
    app.allow_extras();
    // CLI11 answers these two by throwing, and the handlers around app.parse turn that into
    // Command::Help and Command::Version. The text shown is thus usageText or versionText, not
    // CLI11's own.
    app.set_help_flag("-h,--help");
    app.set_version_flag("-V,--version", std::string());
    // None is allowed so that a missing command gets this program's message below. With one at
    // most, a later word that happens to be a command's name is a plain argument: "check recover"
    // checks a directory named recover.
    app.require_subcommand(0, 1);

    CLI::App* create = app.add_subcommand("create");
    create->allow_extras();
    std::string countText;
    // COUNT is bound to a string, so that readCount decides what a number is and the error can
    // quote the text as it was typed. The option's count() later tells a missing COUNT from a
    // given one.
    CLI::Option* countOption = create->add_option("COUNT", countText);
    // Every --dir is counted, so that a second one is refused rather than taken.
    std::string directory;
    int directories = 0;
    create->add_option("--dir", directory)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&](const std::string&) { ++directories; });

    PhraseOptions createPhrase;
    createPhrase.addTo(create);
    // Patterns may be given many times each: every one is kept.
    std::string prefixValue, suffixValue, patternValue, nonceValue;
    // The callbacks gather every value in order, while prefixValue and its like merely give CLI11
    // something to bind to and are not read. Nonces are gathered in the same way although one is
    // the limit, so that a second can be refused by name.
    std::vector<std::string> prefixes, suffixes, anywhere, nonces;
    create->add_option("--prefix", prefixValue)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&](const std::string& value) { prefixes.push_back(value); });
    create->add_option("--suffix", suffixValue)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&](const std::string& value) { suffixes.push_back(value); });
    create->add_option("--pattern", patternValue)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&](const std::string& value) { anywhere.push_back(value); });
    create->add_option("--nonce", nonceValue)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&](const std::string& value) { nonces.push_back(value); });
    CLI::Option* caseSensitive = create->add_flag("--case-sensitive");
    KeystoreOptions createKeystore;
    createKeystore.addTo(create, true);

    CLI::App* check = app.add_subcommand("check");
    check->allow_extras();
    std::string checkDirectory;
    CLI::Option* checkDirectoryOption = check->add_option("DIR", checkDirectory);
    PhraseOptions checkPhrase;
    checkPhrase.addTo(check);
    int checkBackups = 0;
    check->add_flag_function("--backups",
                             [&](std::int64_t n) { checkBackups += static_cast<int>(n); });
    KeystoreOptions checkKeystore;
    checkKeystore.addTo(check, false);

    CLI::App* newMnemonic = app.add_subcommand("new-mnemonic");
    newMnemonic->allow_extras();
    std::string phraseFile;
    CLI::Option* phraseFileOption = newMnemonic->add_option("FILE", phraseFile);
    OnceOption words;
    // The number of words is kept as text and compared with the five allowed numbers later. The
    // phrase's file is the positional FILE here, so newPhrase is added without --mnemonic and
    // --first-index.
    words.add(newMnemonic, "--words");
    PhraseOptions newPhrase;
    newPhrase.addTo(newMnemonic, false);

    CLI::App* addresses = app.add_subcommand("addresses");
    addresses->allow_extras();
    std::string addressCountText;
    CLI::Option* addressCountOption = addresses->add_option("COUNT", addressCountText);
    PhraseOptions addressPhrase;
    addressPhrase.addTo(addresses);

    CLI::App* recover = app.add_subcommand("recover");
    recover->allow_extras();
    std::string recoverDirectory;
    CLI::Option* recoverDirectoryOption = recover->add_option("DIR", recoverDirectory);
    CLI::Option* setAsideOption = recover->add_flag("--set-aside");

    // These two refusals come before everything else, the export parser and --help included,
    // because what follows may quote an argument in a message, and a phrase or key must not be
    // repeated there.
    std::string wrong = beforeParsing(arguments);
    if (!wrong.empty()) return usageError(wrong);
    wrong = keyArgumentRefusal(arguments);
    if (!wrong.empty()) return usageError(wrong);
    // An export line has its own parser, which gives the whole result: none of the options
    // registered above and none of the checks below apply to it. It has passed the two refusals
    // above by then.
    if (isExportLine(arguments)) return parseExportLine(arguments);
    // Help and version wherever they are, before the options' own faults: --help was, through
    // CLI11's subcommands, and --version is too.
    for (const std::string& argument : arguments) {
        // Words after "--" are positional and ask for nothing, so both loops stop there. When help
        // and version are both asked for, in either order, help wins: "create --version --help"
        // gives Command::Help.
        if (argument == "--") break;
        if (argument == "-V" || argument == "--version") {
            bool help = false;
            for (const std::string& other : arguments) {
                if (other == "--") break;
                help = help || other == "-h" || other == "--help";
            }
            CommandLine line;
            line.command = help ? Command::Help : Command::Version;
            return {line, noError()};
        }
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(
        arguments.begin() + std::min<std::size_t>(arguments.size(), 1), arguments.end());
    // The program's name has been left out of the copy, and std::min keeps the start within an
    // empty vector. For quillmere, check, wallets the parser is handed wallets, check.
    std::reverse(reversed.begin(), reversed.end());
    // The order of the handlers matters: the three exceptions caught first are all derived from
    // CLI::ParseError, so with that one placed above them a request for help would be reported as
    // a usage error.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        CommandLine line;
        line.command = Command::Help;
        return {line, noError()};
    } catch (const CLI::CallForVersion&) {
        CommandLine line;
        line.command = Command::Version;
        return {line, noError()};
    } catch (const CLI::ArgumentMismatch& error) {
        // An option without its value; CLI11's words begin with the option's name.
        std::string said = error.what();
        // From a text such as "--dir: 1 required TEXT missing" the part before the colon is the
        // name that neededBy looks up. Were there no colon, find would give npos and the whole
        // text would be looked up.
        return usageError(neededBy(said.substr(0, said.find(':'))));
    } catch (const CLI::ParseError& error) {
        // Not one of the faults named below; CLI11's words, with no terminal code let through.
        std::string words = quoteText(error.what());
        // quoteText puts a quotation mark at each end besides making the text fit to show; the
        // marks are cut off again, as this is a sentence and not a quoted argument. That takes one
        // character from each side, so it depends on quoteText adding exactly those.
        return {{}, makeError(words.substr(1, words.size() - 2))};
    }

    // At most one command can have been parsed, so the order of these tests does not matter.
    // nullptr means that no command was recognised, which is told below as an unknown word or as
    // no command at all.
    const CLI::App* command = create->parsed()        ? create
                              : check->parsed()       ? check
                              : recover->parsed()     ? recover
                              : newMnemonic->parsed() ? newMnemonic
                              : addresses->parsed()   ? addresses
                                                      : nullptr;
    // Leftovers are kept apart by CLI11: those before the command belong to the app, those after
    // it to the command. Putting the app's first keeps the order of the line, so the word named in
    // the error is the first one that nobody took.
    std::vector<std::string> extras = app.remaining();
    if (command != nullptr) {
        std::vector<std::string> more = command->remaining();
        extras.insert(extras.end(), more.begin(), more.end());
    }
    // "--" only ends the options; CLI11 hands it on when nothing follows it.
    std::erase(extras, "--");
    if (!extras.empty()) return unexpected(extras.front(), command);
    // Reached when there is no leftover word to blame, as for a line that holds nothing but "--".
    if (command == nullptr) return usageError("no command given");

    CommandLine line;
    if (command == check) {
        line.command = Command::Check;
        // With no DIR line.directory stays unset, which runCheck reads as the pair beside the
        // executable and the backups in the working directory. The option's count() decides, not
        // the text.
        if (checkDirectoryOption->count() > 0) line.directory = checkDirectory;
        wrong = checkPhrase.read(line);
        if (!wrong.empty()) return usageError(wrong);
        if (checkBackups > 1) return usageError("--backups given more than once");
        if (checkBackups == 1 && !line.phraseFile)
            return usageError("--backups needs --mnemonic FILE");
        line.backups = checkBackups == 1;
        wrong = checkKeystore.read(line, false);
        if (!wrong.empty()) return usageError(wrong);
        // Tested after both readers have run, since they are what fills line.phraseFile and
        // line.keystore. A keystore check takes its files from PATH and compares with no phrase,
        // so either addition would have no effect.
        if (line.keystore && (line.directory || line.phraseFile)) {
            return usageError("check --keystore PATH takes no DIR and no --mnemonic");
        }
        return {line, noError()};
    }
    if (command == addresses) {
        line.command = Command::Addresses;
        if (addressCountOption->count() == 0) {
            return usageError("addresses needs COUNT, how many addresses to show");
        }
        if (!readCount(addressCountText, line.count)) {
            return usageError(
                "COUNT must be a whole number from 0 to 2147483647 in digits only, not " +
                quoteText(addressCountText));
        }
        wrong = addressPhrase.read(line);
        if (!wrong.empty()) return usageError(wrong);
        if (!line.phraseFile) return usageError("addresses needs --mnemonic FILE");
        // The sum is made in 64 bits, where it cannot wrap. First index 2147483647 with COUNT 1
        // gives 2147483648 and is allowed, as the last account is then 2147483647; COUNT 2 is one
        // too many.
        if (std::uint64_t{line.firstIndex} + line.count > 2147483648u) {
            return usageError("--first-index " + std::to_string(line.firstIndex) + " and COUNT " +
                              std::to_string(line.count) + " pass the last account, 2147483647");
        }
        return {line, noError()};
    }
    if (command == newMnemonic) {
        line.command = Command::NewMnemonic;
        if (phraseFileOption->count() == 0 || phraseFile.empty()) {
            return usageError("new-mnemonic needs FILE, the file to write the recovery phrase to");
        }
        // Never to standard output, where a terminal's scrollback or a log would keep it.
        if (phraseFile == "-") {
            return usageError(
                "new-mnemonic writes the recovery phrase to a file, never to "
                "standard output: name the file");
        }
        // For this command the field names the file to be written, while for the others it names
        // the file the phrase is read from.
        line.phraseFile = phraseFile;
        if (words.given > 1) return usageError("--words given more than once");
        if (words.given == 1) {
            bool known = false;
            // The comparison is of texts, so "012" and "+12" are refused along with other numbers.
            // Without --words the loop is not reached and line.words keeps its default.
            for (std::size_t n : {12, 15, 18, 21, 24}) {
                if (words.value == std::to_string(n)) {
                    line.words = n;
                    known = true;
                }
            }
            if (!known) {
                return usageError("--words must be 12, 15, 18, 21 or 24, not " +
                                  quoteText(words.value));
            }
        }
        wrong = newPhrase.readKeys(line, true);
        if (!wrong.empty()) return usageError(wrong);
        return {line, noError()};
    }
    if (command == recover) {
        line.command = Command::Recover;
        if (recoverDirectoryOption->count() > 0) {
            // An empty directory, as from an unset shell variable in quotes, is refused here;
            // passed on, it would be a directory that was given and yet names none.
            if (recoverDirectory.empty()) return usageError("recover needs a directory, not \"\"");
            line.directory = recoverDirectory;
        }
        if (setAsideOption->count() > 1) return usageError("--set-aside given more than once");
        line.setAside = setAsideOption->count() == 1;
        return {line, noError()};
    }
    // What is left is create, because the four branches above have all returned. A new command
    // needs its own branch before this line, or it would be checked and run as create.
    line.command = Command::Create;
    if (countOption->count() == 0) {
        return usageError("create needs COUNT, how many wallets to make");
    }
    if (!readCount(countText, line.count)) {
        return usageError("COUNT must be a whole number from 0 to 2147483647 in digits only, not " +
                          quoteText(countText));
    }
    // CLI11 keeps the last --dir, so the count from the callback is the sole sign that there were
    // two. The empty name is refused before it could reach createWalletsAt, where an empty backup
    // directory has the meaning of the working directory.
    if (directories > 1) return usageError("--dir given more than once");
    if (directories == 1) {
        if (directory.empty()) return usageError("--dir needs a directory");
        line.directory = directory;
    }
    wrong = createPhrase.read(line);
    if (!wrong.empty()) return usageError(wrong);
    wrong = createKeystore.read(line, true);
    if (!wrong.empty()) return usageError(wrong);
    // Both readers have filled `line` by now, so the pair of options can be compared whatever
    // their order on the command line.
    if (line.keystore && line.directory) {
        return usageError(
            "--keystore and --dir cannot go together: keystores go into the "
            "--keystore directory, and no pair is written");
    }
    // Kept aside until the patterns are parsed, since it belongs inside line.vanity, which does
    // not exist yet. Unset means that the wallet's own address is matched; 0 is a real nonce and
    // must not stand for that.
    std::optional<std::uint32_t> nonce;
    if (!nonces.empty()) {
        if (nonces.size() > 1) return usageError("--nonce given more than once");
        if (line.phraseFile) {
            return usageError(
                "--mnemonic and --nonce cannot go together: --nonce asks for a vanity search of "
                "a contract's address, which makes independent random keys");
        }
        std::uint32_t value = 0;
        if (!readNonce(nonces[0], value)) {
            return usageError(
                "--nonce must be a whole number from 0 to 4294967295 in digits only, not " +
                quoteText(nonces[0]));
        }
        // A nonce says which address to match, not what to look for, so it needs a pattern. This
        // refusal also ensures that a nonce which was accepted reaches line.vanity below and is
        // not dropped without a word.
        if (prefixes.empty() && suffixes.empty() && anywhere.empty()) {
            return usageError(
                "--nonce needs --prefix, --suffix or --pattern: the digits the contract's "
                "address is to have");
        }
        nonce = value;
        // A keystore batch's line has no room for the deploy lines that say which contract
        // address each wallet's keystore stands for.
        if (line.keystore) {
            return usageError(
                "--keystore and --nonce cannot go together: a contract-vanity batch is stored "
                "as a pair, whose lines the deploy lines name");
        }
    }
    if (!prefixes.empty() || !suffixes.empty() || !anywhere.empty()) {
        if (line.phraseFile) {
            return usageError(
                "--mnemonic and --prefix or --suffix (or --pattern) cannot go together: a vanity "
                "search makes independent random keys");
        }
        // The three lists go in together with the flag for letter case, so the rules for digits
        // and lengths are left to parseVanityPatterns, and its message becomes the usage error.
        VanityPatternsResult patterns =
            parseVanityPatterns(prefixes, suffixes, anywhere, caseSensitive->count() > 0);
        if (patterns.error) return usageError(patterns.error.message);
        line.vanity = std::move(patterns.patterns);
        // Set after the move, which replaces line.vanity as a whole; set earlier, the nonce would
        // be lost.
        line.vanity->nonce = nonce;
    } else if (caseSensitive->count() > 0) {
        return usageError("--case-sensitive needs --prefix or --suffix, or --pattern");
    }
    // Accounts are the normal child indices, 0 to 2147483647.
    if (line.phraseFile && std::uint64_t{line.firstIndex} + line.count > 2147483648u) {
        // The same bound as for addresses, tested last and so for keystore batches of a phrase as
        // well as for pairs. Without a phrase COUNT has just the limit that readCount sets.
        return usageError("--first-index " + std::to_string(line.firstIndex) + " and COUNT " +
                          std::to_string(line.count) + " pass the last account, 2147483647");
    }
    return {line, noError()};
}

std::string usageText() { return std::string(kUsage); }

std::string versionText() {
    // The two macros must be string literals given by the build: they are joined to their
    // neighbours at compile time, so a bare number there would not compile.
    return "quillmere " QUILLMERE_VERSION " (libsecp256k1 " QUILLMERE_SECP256K1_VERSION ")\n";
}

std::string usageErrorText(std::string_view message) {
    std::string text = "quillmere: ";
    text += message;
    text += "\nRun \"quillmere --help\" for usage.\n";
    return text;
}

namespace {

// Gathers the fields that say where a phrase and its passphrase come from. The phrase itself is
// not read here, so a copy of the result holds file names and choices but no secret words.
PhraseSource sourceOf(const CommandLine& line) {
    PhraseSource source;
    source.file = line.phraseFile.value_or("");
    source.passphraseFile = line.passphraseFile;
    source.askPassphrase = line.askPassphrase;
    source.path = line.path;
    return source;
}

// Expects a line that parseCommandLine gave without an error. It repeats none of the checks on
// combinations, so a line put together by hand would have to keep the same rules.
int runCommand(const CommandLine& line) {
    switch (line.command) {
        case Command::Help: platform::writeStdout(usageText()); return 0;
        case Command::Version: platform::writeStdout(versionText()); return 0;
        case Command::Create: {
            // Tested before vanity and phrase, because a keystore batch may have either and takes
            // them along in its options; the branches below write the pair of text files.
            if (line.keystore) {
                KeystoreCreate options;
                options.count = line.count;
                options.directory = *line.keystore;
                options.password = {line.passwordFile, line.askPassword};
                options.kdf = line.lightKdf ? KeystoreKdf::Light : KeystoreKdf::Standard;
                if (line.phraseFile) options.phrase = sourceOf(line);
                options.first = line.firstIndex;
                options.vanity = line.vanity;
                return runKeystoreCreate(options);
            }
            if (line.vanity) {
                // The first directory is for the pair and the second for its backups. With --dir
                // both are the same; without it the empty second name stands for the working
                // directory.
                if (line.directory) {
                    createVanityWalletsAt(line.count, *line.directory, *line.directory,
                                          *line.vanity);
                } else {
                    createVanityWalletsAt(line.count, getExecutableDir(), "", *line.vanity);
                }
                return 0;
            }
            // Fresh random keys, unless the accounts of a phrase are asked for.
            WalletBatch batch;
            if (line.phraseFile)
                batch = phraseBatchOrEnd(sourceOf(line), line.firstIndex, line.count);
            // Where the menu stores, unless told: the pair beside the program, the backups in the
            // working directory.
            if (line.directory) {
                createWalletsAt(line.count, *line.directory, *line.directory, batch);
            } else {
                createWalletsAt(line.count, getExecutableDir(), "", batch);
            }
            return 0;
        }
        case Command::Check:
            // Both password fields may be empty here, unlike for create: the parser lets check
            // --keystore through without a password.
            if (line.keystore) {
                return runKeystoreCheck(*line.keystore, {line.passwordFile, line.askPassword});
            }
            if (line.phraseFile) {
                // The accounts are made from the phrase before runCheck starts, so a phrase that
                // cannot be used ends the program before a wallet file is opened. line.backups can
                // be set in this branch alone, since the parser refuses --backups without a
                // phrase.
                return runCheck(line.directory,
                                phraseAccountsOrEnd(sourceOf(line), line.firstIndex), line.backups);
            }
            return runCheck(line.directory);
        case Command::Recover:
            // A keystore folder holds no pair: what a stopped keystore batch left is settled.
            if (line.directory && !line.setAside && recoverKeystoresIn(*line.directory)) return 0;
            // Reached in three cases: no directory was named, --set-aside was given, or
            // recoverKeystoresIn returned false for the directory.
            return runRecover(line.directory, line.setAside);
        case Command::NewMnemonic:
            // line.phraseFile holds a value because the parser refuses new-mnemonic without FILE.
            // It is passed by itself as the file to write, while sourceOf brings the passphrase
            // and the path.
            return runNewMnemonic(*line.phraseFile, line.words, sourceOf(line));
        case Command::Addresses: return runAddresses(sourceOf(line), line.firstIndex, line.count);
        case Command::Export:
            // The values are matched to the fields of the options by position, so their order here
            // has to follow the declaration of that type.
            return runExport({line.directory,
                              line.exportFormat,
                              line.exportFile,
                              line.backups,
                              {line.passwordFile, line.askPassword},
                              line.lightKdf ? KeystoreKdf::Light : KeystoreKdf::Standard});
        case Command::Address:
            if (line.keystore) {
                return runKeystoreAddress(*line.keystore, {line.passwordFile, line.askPassword});
            }
            return runAddress(line.keyFile);
    }
    // The cases above all return; this line is for a value outside them, so that the function has
    // a result on every path.
    return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments) {
    CommandLineResult parsed = parseCommandLine(arguments);
    if (parsed.error) {
        platform::writeStderr(usageErrorText(parsed.error.message));
        // Returned before runCommand, so a line with a usage error has had no effect, and its
        // message goes to standard error alone.
        return kUsageStatus;
    }
    int status = runCommand(parsed.line);
    // A reader that stopped reading a list of public lines (`| head -1`) had what it wanted.
    if (parsed.line.command == Command::Addresses && platform::stdoutClosedByReader()) {
        // Leaves before statusAfterOutput, so for addresses a pipe closed by its reader does not
        // alter the command's own status. For the other commands a closed output goes on to the
        // call at the end.
        return status;
    }
    // What was done stands whatever became of the words that say it.
    std::string stillTrue;
    // Begins with a semicolon because it is the tail of a sentence, not a message of its own. It
    // matters for the commands that change something on disk: someone told that the output failed
    // might otherwise run create again and replace the pair just stored.
    if (parsed.line.command == Command::Create) stillTrue = "; the wallets are stored all the same";
    if (parsed.line.command == Command::Recover) {
        stillTrue = "; what it did to the store stands all the same";
    }
    if (parsed.line.command == Command::NewMnemonic) {
        // The file's name is quoted for the shell, so that a name with spaces can be copied into a
        // command as it is shown.
        stillTrue = "; the recovery phrase is written to " +
                    platform::quoteForShell(*parsed.line.phraseFile) + " all the same";
    }
    // For commands without a lasting effect, such as check, stillTrue is empty. The command's
    // status goes in, and the value that comes back is the program's exit status.
    return statusAfterOutput(status, stillTrue);
}
