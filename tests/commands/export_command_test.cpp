// export and address, run as a script runs them: what each form reads back as, the refusals, and
// the faults (a line that does not prove, a name already there, a full disk, an interrupt) after
// which nothing is written and the store is as it was. No key ever shows in what they say.
#include "export_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ethereum.h"
#include "export_keystores.h"
#include "fault_plan.h"
#include "foreign_keystores.h"
#include "hex.h"
#include "platform.h"
#include "pty.h"
#include "small_disk.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::FileCall;

// Path of the program under test, which the build supplies as a macro. Tests that need a whole
// process run this binary; those that plant a signal at a file call, or change a file between
// passes, call runExport inside a child instead.
const std::string program = QUILLMERE_EXECUTABLE;

// Addresses of private keys as ethers 6.17.0 computes them (node, in a scratch folder outside the
// repository: `npm install ethers@6`, then `computeAddress("0x" + key)` for each key): keys 1, 2
// and n - 1, and three drawn with `openssl rand -hex 32`.
struct KnownKey {
    // Sixty-four lowercase digits without 0x, the form expectNoKey needs, since it lowercases only
    // the output it searches. The address beside it has 0x and the mixed-case checksum, because
    // the program's output is compared with it letter for letter.
    const char* key;
    const char* address;
};
// The tests pick entries by index: 0 is key 1, compared again with a keystore fixture, while 3 and
// 4 are drawn keys. The third entry is the largest key allowed, ending in 4140; the refusal test
// uses the next number, ending in 4141.
constexpr KnownKey kEthersAddresses[] = {
    {"0000000000000000000000000000000000000000000000000000000000000001",
     "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
    {"0000000000000000000000000000000000000000000000000000000000000002",
     "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF"},
    {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
     "0x80C0dbf239224071c59dD8970ab9d542E3414aB2"},
    {"08fb40ed5f201ea757ba4f9013103d6bda7c949a1c00c9ecb7dbd3797c5f344b",
     "0x58963809C5aa41ea94ddBfE903456d98316C4bb7"},
    {"3e8f65f8bf6c9c7ac6a9513b539d94a9172d8df5b9584bde72f03966ff535210",
     "0x075Db6Ed2e7359776eF6F706c9c8fD1BC0DB2883"},
    {"7b9659644a25ed87ae5fefc796bfc2188f23254303b443332a0576fda4d83d34",
     "0xE92ECfE1E6aCBfD8E1A2E59e911a9Dc835e6fCe7"},
};

// The program with `arguments`, its standard input reading `input`, as a script runs it.
ChildResult runWith(const std::vector<std::string>& arguments, const std::string& input = "",
                    const std::string& cwd = "") {
    // The lambda runs in the child and replaces it with the program, so output, errors and exit
    // status are those of a real run.
    return runInChild(
        [&] {
            // A new session has no controlling terminal, so the program cannot reach the terminal
            // the tests were started from and wait there for a password. The refusal of --password
            // without a terminal depends on this.
            setsid();
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            execProgram(program, argv);
            // Reached only if the program could not be started. 127 is the shell's status for a
            // command not found, and none of the tests expects it; _exit leaves without running
            // the exit handlers the child took over from the test process.
            _exit(127);
        },
        input, cwd);
}

// No key of `keys` (lines), nor a telling part of one, in `output`, in any letter case.
void expectNoKey(const std::string& output, const std::vector<std::string>& keys) {
    // Only the output is lowercased, so the keys passed in must be lowercase already, as every
    // caller's are. The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    std::string lower;
    for (char c : output) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& key : keys) {
        // Digits 0 to 15, 24 to 39 and 48 to 63 are looked for separately, so a key that is
        // shortened, or shown with its middle left out, is still found. Each key must be longer
        // than 48 characters: at 48 the last part is empty and matches any output, and below that
        // substr throws.
        for (const std::string& part : {key.substr(0, 16), key.substr(24, 16), key.substr(48)}) {
            EXPECT_EQ(lower.find(part), std::string::npos) << "a key shows in: " << output;
        }
    }
}

// A store as the program leaves it: a pair of `wallets` and, with `backedUp`, backups of two
// earlier batches with an empty one between them.
struct Store {
    // The directory belongs to the store, so each Store is a fresh one and a test can spoil its
    // files without touching another's.
    TempDir dir{"quillmere-export"};
    // Addresses and keys are parallel: index i of one belongs to index i of the other, and stands
    // on line i + 1 of the file.
    std::vector<std::string> addresses, keys;              // the pair's
    std::vector<std::string> backupAddresses, backupKeys;  // the backups', without empty lines
    explicit Store(std::size_t wallets = 5, bool backedUp = true) {
        // With zero wallets both files still exist and are empty, which is a different case from a
        // pair that is missing.
        Batch pair = makeBatch(wallets);
        addresses = pair.addresses;
        keys = pair.keys;
        writeText(dir.file("addresses.txt"), joinedLines(addresses));
        // Keys go through the private writer and addresses through the plain one, so the store has
        // the permissions its key files need.
        writePrivateText(dir.file("privateKeys.txt"), joinedLines(keys));
        // Without backups the two backup vectors stay empty and the backup files do not exist, so
        // expectedRows and allKeys need no special case.
        if (!backedUp) return;
        Batch first = makeBatch(3), second = makeBatch(2);
        std::string addressText, keyText;
        for (const Batch* batch : {&first, &second}) {
            // joinedLines leaves the last line open, so the line feed here ends the batch. Without
            // it the next batch's first address would run on from this one's last.
            addressText += joinedLines(batch->addresses) + "\n";
            keyText += joinedLines(batch->keys) + "\n";
            if (batch == &first) {
                addressText += "\n";  // an empty batch
                keyText += "\n";
            }
            backupAddresses.insert(backupAddresses.end(), batch->addresses.begin(),
                                   batch->addresses.end());
            backupKeys.insert(backupKeys.end(), batch->keys.begin(), batch->keys.end());
        }
        writeText(dir.file("addresses.txt-backup.txt"), addressText);
        writePrivateText(dir.file("privateKeys.txt-backup.txt"), keyText);
    }
    // Used for the leak checks, which cover the backups' keys even when an export was not asked to
    // read them.
    [[nodiscard]] std::vector<std::string> allKeys() const {
        std::vector<std::string> all = keys;
        all.insert(all.end(), backupKeys.begin(), backupKeys.end());
        return all;
    }
};

// One wallet as an export gives it back.
struct Row {
    // The source is "pair" or "backup" when --backups was given and empty otherwise, so an export
    // without that option compares equal only if it names no source.
    std::string address, key, source;
    // Member by member equality, which lets EXPECT_EQ compare whole vectors of rows, order
    // included.
    bool operator==(const Row&) const = default;
};

// Builds what an export must give back from the store's own vectors, not from its files: the pair
// first, then the backups, each in stored order and with 0x put before the key.
std::vector<Row> expectedRows(const Store& store, bool backups) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < store.addresses.size(); ++i) {
        rows.push_back({store.addresses[i], "0x" + store.keys[i], backups ? "pair" : ""});
    }
    // The default Store has backups on disk even here, so a row taken from them without --backups
    // would make the comparison fail.
    if (!backups) return rows;
    for (std::size_t i = 0; i < store.backupAddresses.size(); ++i) {
        rows.push_back({store.backupAddresses[i], "0x" + store.backupKeys[i], "backup"});
    }
    return rows;
}

// Malformed text or a missing address or private_key throws, which fails the test. A missing
// source reads as empty, as expectedRows has it without --backups.
std::vector<Row> rowsOfJson(const std::string& text) {
    std::vector<Row> rows;
    nlohmann::json document = nlohmann::json::parse(text);
    EXPECT_TRUE(document.is_array());
    for (const auto& object : document) {
        Row row{object.at("address"), object.at("private_key"), object.value("source", "")};
        // Two members without a source, three with one. This catches extra members, and also a
        // source that is present but empty, since that object has three members where two are
        // expected.
        EXPECT_EQ(object.size(), row.source.empty() ? 2u : 3u);
        rows.push_back(row);
    }
    return rows;
}

// An RFC 4180 reader: fields split on commas, records on CRLF or LF, quoted fields with doubled
// quotes inside; every record, the last included, must end with a line ending.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    // For example, a,"b""c" followed by CRLF gives one record with the fields a and b"c: the quote
    // after the comma opens, the doubled quote adds one, and the next quote closes.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    // It starts as ended, so empty text is no records and no failure. After that, each character
    // clears the flag and only a line ending outside quotes sets it again.
    bool quoted = false, ended = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        ended = false;
        if (quoted) {
            // The doubled quote has to be tested before the single one; in the other order the
            // first of the two would close the field and the second would open it again, losing
            // the quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            // A comma ends a field but not the record, so the last field of a record is stored by
            // the line ending branch.
            field.clear();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            // Steps over the carriage return so that CRLF ends one record, not two. A carriage
            // return without a line feed after it does not get here and is kept as part of the
            // field.
            if (c == '\r') ++i;
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            ended = true;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(ended) << "the last record has no line ending";
    return records;
}

// Strips the header and turns the rest into rows. It uses EXPECT because gtest's ASSERT macros
// return without a value and so cannot stand in a function that returns one.
std::vector<Row> rowsOfCsv(const std::string& text, bool backups) {
    std::vector<std::vector<std::string>> records = readCsv(text);
    std::vector<Row> rows;
    // Without this, front() on an empty vector would be undefined. The rows come back empty, so a
    // caller expecting no wallets has to check separately that the text is not empty.
    if (records.empty()) return rows;
    std::vector<std::string> header{"address", "private_key"};
    if (backups) header.push_back("source");
    EXPECT_EQ(records.front(), header);
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].size(), header.size());
        // Adds an empty source to a two-column record, which matches the empty source in
        // expectedRows. The width has to be checked before this line, because resize hides a wrong
        // one, and the indexing below needs three fields.
        records[i].resize(3);
        rows.push_back({records[i][0], records[i][1], records[i][2]});
    }
    return rows;
}

// ---- What each form reads back as
// ------------------------------------------------------------

TEST(Export, JsonAndCsvReadBackAsTheStoredLinesInOrder) {
    struct Case {
        const char* option;
        bool backups;
        std::size_t wallets;
    };
    // Zero wallets must still give a readable file: an empty array, or a header alone. With
    // --backups an empty pair still yields the five backed-up wallets, and 2500 makes an output
    // far larger than the others.
    const Case cases[] = {
        {"--json", false, 5}, {"--json", true, 5}, {"--csv", false, 5}, {"--csv", true, 5},
        {"--json", false, 0}, {"--csv", false, 0}, {"--json", true, 0}, {"--json", false, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + (c.backups ? " --backups " : " ") +
                     std::to_string(c.wallets));
        Store store(c.wallets);
        // Taken before the output exists. The output goes into the store's own directory, so its
        // name has to be removed from the later snapshot before the two are compared.
        auto before = snapshot(store.dir.path);
        std::string out = store.dir.file("out");
        std::vector<std::string> arguments{"export", store.dir.path, c.option, out};
        if (c.backups) arguments.push_back("--backups");
        ChildResult result = runWith(arguments);
        // A stop here, not just a failure, because what follows reads a file that would not exist.
        ASSERT_TRUE(result.exitedWith(0)) << result.err;
        std::vector<Row> expected = expectedRows(store, c.backups);
        // Drops the two dashes, so --json becomes the json that the success line names in
        // brackets.
        std::string format = std::string(c.option).substr(2);
        EXPECT_EQ(result.out, "exported " + std::to_string(expected.size()) + " wallets to " + out +
                                  " (" + format + ")\n");
        EXPECT_EQ(result.err, "");
        expectNoKey(result.out, store.allKeys());
        std::string text = readText(out);
        // back() on an empty string is undefined, so the test must stop here if nothing was
        // written.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // The mask keeps only the permission bits. The output holds private keys, so nobody but
        // its owner may read or write it.
        EXPECT_EQ(modeOf(out) & 0777, 0600u);
        // The option is compared as a std::string; two char pointers would compare by address and
        // not by text.
        EXPECT_EQ(c.option == std::string("--json") ? rowsOfJson(text) : rowsOfCsv(text, c.backups),
                  expected);
        // The store itself is untouched: the output is the one new file.
        auto after = snapshot(store.dir.path);
        after.erase("out");
        EXPECT_EQ(after, before);
    }
}

// Without DIR, as the menu stores: the pair beside the program, the backups in the working
// directory, read only with --backups; a pair moved away whole leaves the backups to export.
TEST(Export, WithoutADirectoryThePairIsBesideTheProgramAndTheBackupsInTheWorkingDirectory) {
    Store store;
    TempDir root("quillmere-export-app");
    // Two separate directories, so that looking in the wrong one finds nothing. Were they the
    // same, the test could not tell the program's directory from the working directory.
    std::string app = root.file("app"), work = root.file("work");
    fs::create_directory(app);
    fs::create_directory(work);
    std::string copy = app + "/quillmere";
    // The pair is looked for beside the executable, so the program itself is copied next to a pair
    // made for this test, and the directory it was built in stays out of it.
    fs::copy_file(program, copy);
    for (const char* name : {"addresses.txt", "privateKeys.txt"}) {
        fs::copy_file(store.dir.file(name), app + "/" + name);
    }
    for (const char* name : {"addresses.txt-backup.txt", "privateKeys.txt-backup.txt"}) {
        fs::copy_file(store.dir.file(name), work + "/" + name);
    }
    // Does what runWith does, but starts the copy, in the work directory. Output paths are given
    // in full, so they do not depend on that directory.
    auto run = [&](const std::vector<std::string>& arguments) {
        return runInChild(
            [&] {
                setsid();
                std::vector<std::string> argv{copy};
                argv.insert(argv.end(), arguments.begin(), arguments.end());
                execProgram(copy, argv);
                _exit(127);
            },
            "", work);
    };
    ChildResult pair = run({"export", "--json", root.file("pair.json")});
    ASSERT_TRUE(pair.exitedWith(0)) << pair.err;
    EXPECT_EQ(rowsOfJson(readText(root.file("pair.json"))), expectedRows(store, false));
    ChildResult all = run({"export", "--csv", root.file("all.csv"), "--backups"});
    ASSERT_TRUE(all.exitedWith(0)) << all.err;
    EXPECT_EQ(rowsOfCsv(readText(root.file("all.csv")), true), expectedRows(store, true));
    // The pair moved away whole: the backups alone with --backups; nothing to export without.
    fs::remove(app + "/addresses.txt");
    fs::remove(app + "/privateKeys.txt");
    ChildResult backupsOnly = run({"export", "--json", root.file("backups.json"), "--backups"});
    ASSERT_TRUE(backupsOnly.exitedWith(0)) << backupsOnly.err;
    // The expected rows are the full list with the pair's rows cut from the front. The rest still
    // say "backup", since --backups is given even though there is no pair.
    std::vector<Row> backupRows = expectedRows(store, true);
    backupRows.erase(backupRows.begin(), backupRows.begin() + store.addresses.size());
    EXPECT_EQ(rowsOfJson(readText(root.file("backups.json"))), backupRows);
    // The backups are still in the working directory, so this failure shows that they do not stand
    // in for a missing pair unless asked for. The message has to name the missing file.
    ChildResult none = run({"export", "--json", root.file("none.json")});
    EXPECT_TRUE(none.exitedWith(1)) << none.err;
    EXPECT_NE(none.err.find("addresses.txt"), std::string::npos) << none.err;
    EXPECT_FALSE(exists(root.file("none.json")));
}

// ---- address
// ---------------------------------------------------------------------------------

TEST(Address, GivesEthersAddressesFromAPipeAndFromAFile) {
    TempDir dir("quillmere-address");
    for (const KnownKey& known : kEthersAddresses) {
        std::string key = known.key;
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // One key in five spellings: bare, with 0x, with spaces and a line feed around it, with a
        // tab and several line endings, and in capitals after 0X. Surrounding white space and
        // letter case must not change the address.
        for (const std::string& text :
             {key, "0x" + key, "  0x" + key + "\n", "\t" + key + "\r\n\n", "0X" + upper}) {
            SCOPED_TRACE(text);
            ChildResult piped = runWith({"address"}, text);
            EXPECT_TRUE(piped.exitedWith(0)) << piped.err;
            EXPECT_EQ(piped.out, std::string(known.address) + "\n");
            EXPECT_EQ(piped.err, "");
            std::string file = dir.file("key.txt");
            // The same name is used for each spelling, so the earlier file is removed and each
            // text starts in a new one.
            fs::remove(file);
            writePrivateText(file, text);
            ChildResult fromFile = runWith({"address", "--key-file", file});
            EXPECT_TRUE(fromFile.exitedWith(0)) << fromFile.err;
            EXPECT_EQ(fromFile.out, std::string(known.address) + "\n");
        }
    }
}

// Typed at the terminal after "Private key: ", the key never shows, and the echo comes back.
TEST(Address, AKeyTypedAtThePromptDoesNotShow) {
    TempDir dir("quillmere-address");
    // One of the drawn keys: its digits do not turn up in other output by chance, as the long run
    // of zeros in key 1 might.
    const KnownKey& known = kEthersAddresses[4];
    PtySession run = startInPty({program, dir.path, {{"TERM", "xterm"}}, 022, false, {"address"}});
    ASSERT_TRUE(run.readUntil("Private key: ")) << run.takeRest();
    // The key may be sent only once the prompt is there and the echo is off. A terminal echoes
    // characters as they arrive, so a key sent earlier would show through no doing of the prompt.
    ASSERT_TRUE(run.waitForLineMode(true));
    ASSERT_TRUE(run.waitForHiddenInput()) << "the key would show as it is typed";
    // A carriage return is what the Enter key sends; the terminal turns it into the line feed that
    // ends the line.
    run.send(std::string("0x") + known.key + "\r");
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWith(0)) << *run.status << run.output;
    EXPECT_NE(run.output.find(known.address), std::string::npos) << run.output;
    expectNoKey(run.output, {known.key});
    // Only the echo flag is compared with its state at the start. A terminal left without echo
    // would hide what the user types after the program has ended.
    EXPECT_EQ(run.mode().c_lflag & ECHO, run.startMode.c_lflag & ECHO);
}

TEST(Address, RefusesWithoutShowingTheKey) {
    const std::string key = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
    // The order of the secp256k1 group, the first number too large to be a key. The number just
    // below it is in the table of known addresses and must be accepted, so the two together fix
    // the upper limit exactly.
    const std::string order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string words;
    };
    // A key among the arguments is a usage error, status 2, whichever option it follows; a bad key
    // on standard input is status 1. A wrong character is named before a wrong length: a sign and
    // 64 digits make 65 characters but are refused for the sign, while 65 hex digits are refused
    // for their number.
    const Case cases[] = {
        {"the key as an argument", {"address", key}, "", 2, "reads as a private key"},
        {"with 0x", {"address", "0x" + key}, "", 2, "reads as a private key"},
        {"as --key-file's value", {"address", "--key-file", key}, "", 2, "reads as a private key"},
        {"as --key-file=", {"address", "--key-file=0x" + key}, "", 2, "reads as a private key"},
        {"to export", {"export", "--json", key}, "", 2, "reads as a private key"},
        {"zero", {"address"}, std::string(64, '0'), 1, "is out of range"},
        {"the group order", {"address"}, order, 1, "is out of range"},
        {"above it", {"address"}, "0x" + std::string(64, 'f'), 1, "is out of range"},
        {"63 digits", {"address"}, key.substr(1), 1, "is not 64 hex digits"},
        {"65 digits", {"address"}, key + "a", 1, "is not 64 hex digits"},
        {"an address",
         {"address"},
         "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf",
         1,
         "is not 64 hex digits"},
        {"nothing", {"address"}, "", 1, "is not 64 hex digits"},
        {"a letter past f", {"address"}, key.substr(0, 63) + "g", 1, "is not a hex digit"},
        {"two keys", {"address"}, key + " " + key, 1, "is not a hex digit"},
        {"a sign", {"address"}, "-" + key, 1, "is not a hex digit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result = runWith(c.arguments, c.input);
        EXPECT_TRUE(result.exitedWith(c.status)) << result.status << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
        // Each message is searched for all three keys, whichever case is running, so the list need
        // not follow the table.
        expectNoKey(result.err, {key, order, std::string(64, 'f')});
    }
}

TEST(Address, RefusesAKeyFileOthersCanReadOrChange) {
    TempDir dir("quillmere-address");
    const std::string key = kEthersAddresses[3].key;
    // Each mode adds some access for the group or for others: 0644, 0640 and 0604 let them read,
    // 0620 and 0602 only write. Writing alone is enough to be refused, since another user could
    // then put in a different key.
    for (unsigned mode : {0644u, 0640u, 0604u, 0620u, 0602u}) {
        // The trace prints the mode in decimal, so 0644 appears as 420.
        SCOPED_TRACE(mode);
        std::string file = dir.file("key.txt");
        fs::remove(file);
        writeText(file, key);
        // The mode is set after the file is written, so the umask of the test run has no part in
        // it.
        fs::permissions(file, static_cast<fs::perms>(mode));
        ChildResult result = runWith({"address", "--key-file", file});
        EXPECT_TRUE(result.exitedWith(1)) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("chmod 600"), std::string::npos) << result.err;
        expectNoKey(result.err, {key});
    }
}

// ---- Refusals and faults: nothing written, the store as it was
// -----------------------------------

// The store and the directory around the output are as before, and the output is absent.
void expectNothingWritten(const Store& store, const std::map<std::string, std::string>& before,
                          const std::string& outputDirectory) {
    EXPECT_EQ(snapshot(store.dir.path), before);
    // When the output goes into the store itself, the snapshot above already covers that
    // directory, and the store's files mean it cannot be empty.
    if (outputDirectory != store.dir.path) {
        EXPECT_EQ(listDir(outputDirectory), std::vector<std::string>{});
    }
}

TEST(Export, ALineThatDoesNotProveStopsItWithNothingWritten) {
    struct Case {
        const char* name;
        const char* file;
        // A function of the store, because the addresses and keys are made anew for each case and
        // the spoiled text has to be built from them.
        std::function<std::string(const Store&)> content;
        bool backups;
        std::string words;
    };
    const Case cases[] = {
        {"an address of another key", "addresses.txt",
         [](const Store& s) {
             std::vector<std::string> a = s.addresses;
             std::swap(a[1], a[2]);
             return joinedLines(a);
         },
         false, "addresses.txt line 2: does not belong to the private key on line 2"},
        {"a key in upper case", "privateKeys.txt",
         [](const Store& s) {
             std::vector<std::string> k = s.keys;
             for (char& c : k[4])
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return joinedLines(k);
         },
         false, "privateKeys.txt line 5: "},
        // One final line feed is whole; a second is an empty line.
        {"two final line feeds", "privateKeys.txt",
         [](const Store& s) { return joinedLines(s.keys) + "\n\n"; }, false,
         "addresses.txt line 6: missing"},
        {"a key missing", "privateKeys.txt",
         [](const Store& s) {
             // Four keys against five addresses: every line that has a partner is right, so only
             // the difference in length can stop the export.
             return joinedLines(std::vector<std::string>(s.keys.begin(), s.keys.end() - 1));
         },
         false, "missing"},
        {"a fault in the backups", "addresses.txt-backup.txt",
         [](const Store& s) {
             std::string text = readText(s.dir.file("addresses.txt-backup.txt"));
             text[text.size() - 5] = text[text.size() - 5] == '0' ? '1' : '0';
             return text;
         },
         true, "addresses.txt-backup.txt line 6: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        std::string content = c.content(store);
        fs::remove(store.dir.file(c.file));
        writePrivateText(store.dir.file(c.file), content);
        // Taken after the file was spoiled: the store must stay as the export found it, wrong line
        // included.
        auto before = snapshot(store.dir.path);
        TempDir outDir("quillmere-export-out");
        // All three formats share one output name. Each run must leave the directory empty, so the
        // next starts from the same state.
        for (const char* option : {"--json", "--csv", "--paper"}) {
            std::vector<std::string> arguments{"export", store.dir.path, option,
                                               outDir.file("out")};
            if (c.backups) arguments.push_back("--backups");
            ChildResult result = runWith(arguments);
            EXPECT_TRUE(result.exitedWith(1)) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
            expectNoKey(result.err, store.allKeys());
            expectNothingWritten(store, before, outDir.path);
        }
    }
}

TEST(Export, RefusesAnyOutputThatIsThere) {
    Store store;
    TempDir outDir("quillmere-export-out");
    writeText(outDir.file("file"), "mine");
    // A link to a name that does not exist. An existence test that follows links would report
    // nothing there, so the link itself has to be looked at.
    fs::create_symlink(outDir.file("nowhere"), outDir.file("dangling"));
    fs::create_symlink(outDir.file("file"), outDir.file("link"));
    fs::create_directory(outDir.file("directory"));
    auto before = snapshot(store.dir.path);
    // Both the names in the directory and, at the end, the text of the file are compared, because
    // an output written through the link would change the file without adding a name.
    auto outBefore = listDir(outDir.path);
    struct Case {
        std::string path;
        std::string words;
    };
    const Case cases[] = {
        {outDir.file("file"), "already exists (a file)"},
        {outDir.file("dangling"), "already exists (a link)"},
        {outDir.file("link"), "already exists (a link)"},
        {outDir.file("directory"), "already exists (a directory)"},
        {"/dev/stdout", "already exists"},
        {"/dev/null", "already exists (a device, pipe or socket)"},
    };
    for (const Case& c : cases) {
        for (const char* option : {"--json", "--csv", "--paper"}) {
            SCOPED_TRACE(c.path + " " + option);
            ChildResult result = runWith({"export", store.dir.path, option, c.path});
            EXPECT_TRUE(result.exitedWith(1)) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
        }
    }
    EXPECT_EQ(snapshot(store.dir.path), before);
    EXPECT_EQ(listDir(outDir.path), outBefore);
    EXPECT_EQ(readText(outDir.file("file")), "mine");
}

TEST(Export, UsageErrors) {
    // Two wallets are enough, as each case is refused for its arguments.
    Store store(2, false);
    struct Case {
        std::vector<std::string> arguments;
        std::string words;
    };
    // Status 2 and the program's name before the message mark a usage error. An option that takes
    // a file does not accept another option as its value, so --csv followed by --backups is a
    // missing file.
    const Case cases[] = {
        {{"export", store.dir.path},
         "export needs --json FILE, --csv FILE, --paper FILE or --keystore DIR"},
        {{"export", "--json", "-"}, "never to standard output"},
        {{"export", "--csv=-"}, "never to standard output"},
        {{"export", "--json"}, "--json needs a file"},
        {{"export", "--csv", "--backups"}, "--csv needs a file"},
        {{"export", "--json", "a", "--csv", "b"},
         "give one of --json, --csv, --paper and --keystore"},
        {{"export", "--json", "a", "--backups", "--backups"}, "--backups given more than once"},
        {{"export", "one", "two", "--json", "a"}, "unexpected argument \"two\" after export"},
        {{"export", "--json", "a", "--jsn"}, "unknown option \"--jsn\""},
        {{"address", "extra"}, "unexpected argument \"extra\" after address"},
        {{"address", "--key-file"}, "--key-file needs a file"},
        {{"address", "--key-file", "a", "--key-file", "b"}, "--key-file given more than once"},
    };
    auto before = snapshot(store.dir.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // The cases use relative names such as a and b, so they run inside the store's directory.
        // A file created by mistake would then show in the snapshot taken at the end.
        ChildResult result = runWith(c.arguments, "", store.dir.path);
        EXPECT_TRUE(result.exitedWith(2)) << result.status << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("quillmere: ")) << result.err;
        EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
    }
    EXPECT_EQ(snapshot(store.dir.path), before);
}

TEST(Export, ADiskThatFillsLeavesNothing) {
    // An address with 0x is 42 characters and a key with 0x is 66, so 3000 wallets need at least
    // 324,000 bytes, far more than the 64k disk holds. The disk therefore fills during the export,
    // whatever else the format adds.
    Store store(3000);
    TempDir outDir("quillmere-export-out");
    SmallDisk disk(outDir.file("small"), "64k");
    // Without the right to mount, the test is skipped and not passed, since no disk has been
    // filled.
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    auto before = snapshot(store.dir.path);
    for (const char* option : {"--json", "--csv", "--paper"}) {
        SCOPED_TRACE(option);
        ChildResult result = runWith({"export", store.dir.path, option, disk.directory + "/out"});
        EXPECT_TRUE(result.exitedWith(1)) << result.err;
        EXPECT_EQ(result.out, "");
        // The paper form takes at most 1000 wallets, so 3000 can be refused before the disk is
        // full. It is held only to the exit status and to leaving nothing behind.
        if (option != std::string("--paper")) {
            EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
        }
        expectNoKey(result.err, store.allKeys());
        // The whole directory is listed, so a temporary file left behind counts as much as a
        // half-written output.
        EXPECT_EQ(listDir(disk.directory), std::vector<std::string>{});
        EXPECT_EQ(snapshot(store.dir.path), before);
    }
}

// An interrupt before the output has its name leaves nothing, and the program ends by it; the
// signal comes at a chosen file call, so that it lands there however fast the machine.
TEST(Export, AnInterruptLeavesNothing) {
    Store store(3000);
    auto before = snapshot(store.dir.path);
    struct Case {
        const char* name;
        PlannedFault fault;
        // Whether the output is written as a file without a name, or under a hidden temporary name
        // where the system offers no such files. Both ways have to clean up after an interrupt.
        bool unnamed;
    };
    const Case cases[] = {
        {"Ctrl+C while written", {FileCall::Write, "out\\.new$", 1, Action::Signal, SIGINT}, true},
        {"SIGTERM at the flush", {FileCall::Sync, "out\\.new$", 1, Action::Signal, SIGTERM}, true},
        {"SIGHUP while written under a hidden name",
         {FileCall::Write, "\\.out\\..*\\.new$", 1, Action::Signal, SIGHUP},
         false},
        {"Ctrl+C at the flush, hidden name",
         {FileCall::Sync, "\\.out\\..*\\.new$", 1, Action::Signal, SIGINT},
         false},
    };
    // Four interrupts in two formats, each in a fresh directory, so leftovers of one run cannot be
    // blamed on another.
    for (const Case& c : cases) {
        for (ExportFormat format : {ExportFormat::Json, ExportFormat::Csv}) {
            SCOPED_TRACE(std::string(c.name) + " " + formatName(format));
            TempDir outDir("quillmere-export-out");
            ChildResult result = runInChild(
                [&] {
                    // The export runs in the child without the program's main, so the process
                    // setup has to be done here. It is not started with exec because the plan of
                    // faults lives in this process's memory and would be lost.
                    platform::initProcess();
                    std::vector<PlannedFault> faults{c.fault};
                    // Without unnamed files: the hidden temporary name.
                    if (!c.unnamed) faults.push_back({FileCall::Unnamed, "out$", 0, Action::Fail});
                    PlanScope plan(faults);
                    (void)runExport({store.dir.path,
                                     format,
                                     outDir.file("out"),
                                     false,
                                     {},
                                     KeystoreKdf::Standard});
                },
                "");
            // The process has to die of the signal itself, so that a shell sees it as interrupted.
            // An export that cleaned up and then returned would end with an ordinary exit and fail
            // here.
            EXPECT_TRUE(result.killedBy(c.fault.signal)) << result.status << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(listDir(outDir.path), std::vector<std::string>{});
            EXPECT_EQ(snapshot(store.dir.path), before);
        }
    }
}

// ---- Paper
// -------------------------------------------------------------------------------------

bool onPath(const char* tool) {
    // The tool's name is pasted into a shell command, so it must be a plain word. The shell's own
    // lookup decides, which is also how the commands below find the tool.
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The page, printed by a browser to an image, gives back every wallet's address and key through
// its QR codes, and holds each as text, with nothing that reaches outside it.
TEST(Export, PaperCodesScanBackToEveryAddressAndKey) {
    // Four wallets in the pair and five in the backups make the nine that the message counts.
    Store store(4);
    TempDir outDir("quillmere-export-out");
    std::string page = outDir.file("wallets.html");
    ChildResult result = runWith({"export", store.dir.path, "--paper", page, "--backups"});
    ASSERT_TRUE(result.exitedWith(0)) << result.err;
    EXPECT_EQ(result.out, "exported 9 wallets to " + page + " (paper)\n");
    std::string html = readText(page);
    EXPECT_EQ(modeOf(page) & 0777, 0600u);
    // Text by which a page runs scripts, links elsewhere or loads something. The page holds
    // private keys and must be complete in itself.
    for (const char* outside : {"<script", "<a ", "href", "src=", "url(", "@import", "<link"}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    // This style keeps a card from being split between two printed pages, which could cut through
    // a code.
    EXPECT_NE(html.find("break-inside: avoid"), std::string::npos);
    std::vector<std::string> addresses = store.addresses, keys = store.keys;
    addresses.insert(addresses.end(), store.backupAddresses.begin(), store.backupAddresses.end());
    keys.insert(keys.end(), store.backupKeys.begin(), store.backupKeys.end());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Cards are numbered from 1 through the pair and on into the backups, so wallet 5 is the
        // first backed-up one. A card runs from its heading to the end of its section.
        std::size_t card = html.find("<h2>Wallet " + std::to_string(i + 1) + "</h2>");
        ASSERT_NE(card, std::string::npos);
        std::size_t end = html.find("</section>", card);
        std::string text = html.substr(card, end - card);
        // The brackets on both sides require the address, and below it the key, to be the whole
        // text of an element and not part of something longer. The key is printed without 0x.
        EXPECT_NE(text.find(">" + addresses[i] + "<"), std::string::npos);
        EXPECT_NE(text.find(">" + keys[i] + "<"), std::string::npos);
        EXPECT_EQ(html.find(keys[i], end), std::string::npos) << "a key stands on another card";
    }

    // The checks on the page's text have run by now; only the scan of the picture depends on these
    // tools.
    if (!onPath("chromium") || !onPath("zbarimg")) {
        GTEST_SKIP() << "chromium and zbarimg (zbar-tools) are needed to scan the page";
    }
    std::string image = outDir.file("page.png");
    std::string profile = outDir.file("profile");
    // A screenshot covers just the window, so the window is 7000 high to hold all nine cards, and
    // the scale of 2 gives the codes enough pixels to be read. The profile is kept in the test's
    // directory, away from the user's own, and Chromium will not start as root unless its sandbox
    // is off.
    std::string command =
        "chromium --headless --disable-gpu --no-first-run "
        "--disable-background-networking --disable-component-update "
        "--disable-sync --user-data-dir=" +
        profile + (geteuid() == 0 ? " --no-sandbox" : "") +
        " --force-device-scale-factor=2 --window-size=900,7000 --screenshot=" + image + " file://" +
        page + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string decoded = outDir.file("decoded.txt");
    // With --raw each code's content comes out on a line of its own, without the type of code
    // before it.
    ASSERT_EQ(std::system(("zbarimg -q --raw " + image + " > " + decoded + " 2>/dev/null").c_str()),
              0);
    std::vector<std::string> found = lines(readText(decoded));
    std::erase(found, "");
    // The scanner reports codes in an order of its own, so both sides are sorted. Duplicates are
    // kept: nine wallets must give exactly 18 codes, one for each address and one for each key.
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = addresses;
    expected.insert(expected.end(), keys.begin(), keys.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(Export, PaperRefusesMoreThanAThousandWallets) {
    // The limit counts what is exported and not what is stored: 999 alone are accepted, while with
    // the five backups there are 1004, which is over 1000.
    Store store(999);  // and 5 in the backups
    TempDir outDir("quillmere-export-out");
    ChildResult alone = runWith({"export", store.dir.path, "--paper", outDir.file("a.html")});
    EXPECT_TRUE(alone.exitedWith(0)) << alone.err;
    ChildResult all =
        runWith({"export", store.dir.path, "--paper", outDir.file("b.html"), "--backups"});
    EXPECT_TRUE(all.exitedWith(1)) << all.err;
    EXPECT_NE(all.err.find("at most 1000 wallets"), std::string::npos) << all.err;
    // The refused page left nothing, and the page written before it is still there.
    EXPECT_EQ(listDir(outDir.path), std::vector<std::string>{"a.html"});
}

// ---- Keystores
// ---------------------------------------------------------------------------------

const std::string kKeystorePassword = "export password";

std::string lowerCased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The accounts the keystores in `dir` are named for, lowercase, sorted.
std::vector<std::string> keystoreAccounts(const std::string& dir) {
    std::vector<std::string> accounts;
    for (const std::string& name : listDir(dir)) {
        // The last 40 characters of a keystore's name are its account without 0x. Other names are
        // passed over, so this works in the store's own folder too. A matching name must have at
        // least 40 characters, or the position wraps round and substr throws.
        if (name.starts_with("UTC--")) accounts.push_back("0x" + name.substr(name.size() - 40));
    }
    std::sort(accounts.begin(), accounts.end());
    return accounts;
}

// File names hold the account in lowercase and follow no order of the store, so the expected
// addresses are brought to the same form. Nothing is made unique: a wallet written twice still
// shows as a difference.
std::vector<std::string> sortedLower(std::vector<std::string> addresses) {
    for (std::string& address : addresses) address = lowerCased(address);
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

struct KeystoreSetup {
    // Has to be declared first: members are initialised in order of declaration, and the two paths
    // below are built from it.
    TempDir root{"quillmere-export-keystores"};
    std::string out = root.file("keystores");
    std::string passwordFile = root.file("password.txt");
    KeystoreSetup() {
        fs::create_directory(out);
        // The line feed ends the line and is not part of the password.
        writePrivateText(passwordFile, kKeystorePassword + "\n");
    }
};

// Every proven wallet in exactly one keystore, each proven by check --keystore: the pair's, and
// with --backups the backups' too (an empty batch among them); also into the store's own folder,
// whose lock the export holds while it proves the pair.
TEST(ExportKeystores, CheckProvesEveryFileAndTheAccountsAreTheStoredOnes) {
    // The output folder is either a separate empty one or the store's own, where keystores and the
    // store's files stand side by side.
    struct Case {
        const char* name;
        bool backups;
        bool intoStore;
        std::size_t wallets;
    };
    const Case cases[] = {
        {"the pair", false, false, 150},
        {"with the backups", true, false, 70},
        {"into the store's folder", true, true, 5},
        {"no wallets", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store(c.wallets);
        KeystoreSetup setup;
        std::string out = c.intoStore ? store.dir.path : setup.out;
        auto before = snapshot(store.dir.path);
        // The light setting keeps key derivation quick.
        std::vector<std::string> arguments{
            "export",          store.dir.path,     "--keystore", out,
            "--password-file", setup.passwordFile, "--kdf",      "light"};
        if (c.backups) arguments.push_back("--backups");
        ChildResult result = runWith(arguments);
        ASSERT_TRUE(result.exitedWith(0)) << result.err;
        std::vector<std::string> expected = store.addresses;
        if (c.backups) {
            expected.insert(expected.end(), store.backupAddresses.begin(),
                            store.backupAddresses.end());
        }
        EXPECT_EQ(result.out, "exported " + std::to_string(expected.size()) + " wallets to " + out +
                                  " (keystores)\n");
        EXPECT_EQ(result.err, "");
        expectNoKey(result.out, store.allKeys());
        EXPECT_EQ(keystoreAccounts(out), sortedLower(expected));
        for (const std::string& name : listDir(out)) {
            if (name.starts_with("UTC--")) {
                EXPECT_EQ(modeOf(out + "/" + name) & 0777, 0600u);
            }
        }
        // For an empty pair the export succeeds with no files, so there is nothing to hand to
        // check.
        if (!expected.empty()) {
            // The proof is done by another command in a new process, which has only the files and
            // the password. Its count must equal the number of wallets, and one key derivation for
            // all of them means the files share their scrypt salt and settings.
            ChildResult checked =
                runWith({"check", "--keystore", out, "--password-file", setup.passwordFile});
            EXPECT_TRUE(checked.exitedWith(0)) << checked.out << checked.err;
            EXPECT_NE(checked.out.find(std::to_string(expected.size()) + " keystores proven in " +
                                       out + " (scrypt n=4096, 1 key derivation)"),
                      std::string::npos)
                << checked.out;
        }
        // The store is as it was.
        auto after = snapshot(store.dir.path);
        // Only keystores are taken out of the later snapshot, so any other file left in the
        // store's folder, such as a temporary one, makes the comparison fail.
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("UTC--"); });
        EXPECT_EQ(after, before);
    }
}

TEST(ExportKeystores, ALineThatDoesNotProveLeavesTheFolderEmpty) {
    struct Case {
        const char* name;
        const char* file;
        bool backups;
    };
    const Case cases[] = {
        {"an address of another key", "addresses.txt", false},
        {"a fault in the backups", "addresses.txt-backup.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        KeystoreSetup setup;
        std::string text = readText(store.dir.file(c.file));
        std::size_t at = text.find('\n') - 3;
        text[at] = text[at] == '0' ? '1' : '0';
        fs::remove(store.dir.file(c.file));
        writeText(store.dir.file(c.file), text);
        // The wrong digit is part of what must be preserved, so the snapshot comes after the file
        // was rewritten.
        auto before = snapshot(store.dir.path);
        std::vector<std::string> arguments{
            "export",          store.dir.path,     "--keystore", setup.out,
            "--password-file", setup.passwordFile, "--kdf",      "light"};
        if (c.backups) arguments.push_back("--backups");
        ChildResult result = runWith(arguments);
        EXPECT_TRUE(result.exitedWith(1)) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(std::string(c.file) + " line 1: "), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
        expectNoKey(result.err, store.allKeys());
        // In the backups' case the whole pair is in order, yet no keystore of it may be there:
        // writing has to wait until every source is proven.
        EXPECT_EQ(listDir(setup.out), std::vector<std::string>{});
        EXPECT_EQ(snapshot(store.dir.path), before);
    }
}

TEST(ExportKeystores, Refusals) {
    Store store(3, false);
    KeystoreSetup setup;
    std::string empty = setup.root.file("empty.txt");
    // A line feed alone, so the password before it is empty.
    writePrivateText(empty, "\n");
    std::string open = setup.root.file("open.txt");
    writeText(open, kKeystorePassword + "\n");
    // Sets the mode outright, so that a strict umask cannot make the file private and spoil the
    // case.
    fs::permissions(open, static_cast<fs::perms>(0644));
    std::string aFile = setup.root.file("a-file");
    writeText(aFile, "x");
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string words;
    };
    // Status 2 is for what the arguments or an empty password make impossible, status 1 for what
    // is found on the system: a file others can read, no terminal to ask at, or a folder that is
    // missing or no folder.
    const Case cases[] = {
        {{"--keystore", setup.out, "--password-file", empty}, 2, "an empty password"},
        {{"--keystore", setup.out, "--password-file", open}, 1, "can be read by other users"},
        {{"--keystore", setup.out, "--password"}, 1, "standard input is none"},
        {{"--keystore", setup.root.file("missing"), "--password-file", setup.passwordFile},
         1,
         "missing: no such directory"},
        {{"--keystore", aFile, "--password-file", setup.passwordFile}, 1, "not a directory"},
        {{"--keystore", setup.out}, 2, "--keystore needs the password"},
        {{"--keystore", setup.out, "--password-file", setup.passwordFile, "--password"},
         2,
         "--password and --password-file: give one of them"},
        {{"--keystore", setup.out, "--password-file", setup.passwordFile, "--kdf", "medium"},
         2,
         "--kdf must be standard or light, not \"medium\""},
        {{"--json", setup.root.file("out.json"), "--password-file", setup.passwordFile},
         2,
         "need --keystore"},
        {{"--keystore", setup.out, "--csv", setup.root.file("out.csv"), "--password"},
         2,
         "give one of --json, --csv, --paper and --keystore, once"},
    };
    auto before = snapshot(store.dir.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        std::vector<std::string> arguments{"export", store.dir.path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ChildResult result = runWith(arguments);
        EXPECT_TRUE(result.exitedWith(c.status)) << result.status << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
        // Checked after every case, so that a leftover is reported under the case that made it.
        EXPECT_EQ(listDir(setup.out), std::vector<std::string>{});
        EXPECT_FALSE(exists(setup.root.file("out.json")));
        EXPECT_FALSE(exists(setup.root.file("out.csv")));
    }
    EXPECT_EQ(snapshot(store.dir.path), before);
}

ExportRequest keystoreRequest(const Store& store, const KeystoreSetup& setup, bool backups) {
    // The fields are filled by position, so a change in the order of the struct's members has to
    // be followed here.
    ExportRequest request{store.dir.path, ExportFormat::Keystores,     setup.out,
                          backups,        {setup.passwordFile, false}, KeystoreKdf::Light};
    return request;
}

// An interrupt while the keystores are written, or while they take their names, leaves the
// folder empty, and the program ends by it.
TEST(ExportKeystores, AnInterruptLeavesTheFolderEmpty) {
    // With the five backups there are 205 keystores, enough for the 150th write to come while some
    // are still unwritten.
    Store store(200);
    auto before = snapshot(store.dir.path);
    // The first two signals arrive while the files have temporary names. The third arrives while
    // files take their final names, so keystores that already have theirs must be removed as well.
    const PlannedFault interrupts[] = {
        {FileCall::Sync, "quillmere-new$", 3, Action::Signal, SIGINT},
        {FileCall::Write, "quillmere-new$", 150, Action::Signal, SIGTERM},
        {FileCall::Link, "UTC--[^/]*$", 3, Action::Signal, SIGINT},
    };
    for (const PlannedFault& interrupt : interrupts) {
        SCOPED_TRACE(interrupt.occurrence);
        KeystoreSetup setup;
        ChildResult result = runInChild(
            [&] {
                platform::initProcess();
                // The plan must be in place before the export starts and last until it ends,
                // because it counts the matching file calls.
                PlanScope plan({interrupt});
                (void)runExport(keystoreRequest(store, setup, true));
            },
            "");
        EXPECT_TRUE(result.killedBy(interrupt.signal)) << result.status << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(listDir(setup.out), std::vector<std::string>{});
        EXPECT_EQ(snapshot(store.dir.path), before);
    }
}

// A key file changed in place after the proof (two keys swapped, a key replaced by another valid
// one, the file cut short): what is read again is not what was proven, and nothing is written.
std::string changedKeyFile;
// Selects what changeKeys does: 0 swaps the first two keys, 1 replaces the last, 2 cuts the file
// in half. It and the path are globals because changeKeys takes no arguments; the test sets them
// before the child starts, and the child gets its own copy.
int changeKind = 0;

void changeKeys() {
    std::string text = readText(changedKeyFile);
    if (changeKind == 0) {
        // A key is 64 characters and its line feed one, so the first is at 0 to 63 and the second
        // starts at 65. Both stay valid keys, and only their match with the addresses is lost.
        std::swap_ranges(text.begin(), text.begin() + 64, text.begin() + 65);
    } else if (changeKind == 1) {
        // Counts on a final line feed, as the backup file has: the last key then starts 65 from
        // the end. The pair's file has none, so there this would overwrite a line feed and leave
        // one old digit. The new text is the number 7, a valid key that belongs to another
        // address.
        text.replace(text.size() - 65, 64, std::string(63, '0') + "7");
    } else {
        // A hundred keys take 6,499 bytes, and half of that, 3,249, ends exactly after key 50.
        // Every remaining line is whole and valid, so only the missing ones can give the change
        // away.
        fs::resize_file(changedKeyFile, text.size() / 2);
        return;
    }
    // Opening with r+ does not empty the file, and the new text is as long as the old, so every
    // byte is replaced while the file keeps its identity and its size.
    std::FILE* file = std::fopen(changedKeyFile.c_str(), "r+");  // the same file, not a new one
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

TEST(ExportKeystores, AKeyFileChangedAfterTheProofLeavesTheFolderEmpty) {
    struct Case {
        const char* name;
        const char* file;
        int kind;
    };
    const Case cases[] = {
        {"two keys swapped", "privateKeys.txt", 0},
        {"a backed-up key replaced", "privateKeys.txt-backup.txt", 1},
        {"the pair cut short", "privateKeys.txt", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store(100);
        KeystoreSetup setup;
        changedKeyFile = store.dir.file(c.file);
        changeKind = c.kind;
        ChildResult result = runInChild(
            [&] {
                platform::initProcess();
                (void)export_keystores::testing::replaceBetweenPasses(changeKeys);
                // The export's result becomes the child's exit status, and _Exit leaves without
                // the handlers and destructors inherited from the test process.
                std::_Exit(runExport(keystoreRequest(store, setup, true)));
            },
            "");
        EXPECT_TRUE(result.exitedWith(1)) << result.status << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("not those proven"), std::string::npos) << result.err;
        expectNoKey(result.err, store.allKeys());
        // The change is found only when the keys are read for the second time, so keystores begun
        // by then must be gone as well.
        EXPECT_EQ(listDir(setup.out), std::vector<std::string>{});
    }
}

// ---- address --keystore
// ------------------------------------------------------------------------

std::string checksummed(std::string_view lowerHex) {
    std::vector<std::uint8_t> account = fromHex(lowerHex);
    // Exactly the 40 digits, with no room for a terminating zero, which is why the length is given
    // when the string is made.
    char text[40];
    checksumAddress(account.data(), text);
    return "0x" + std::string(text, 40);
}

TEST(Address, OfKeystoresOfOtherToolsWithTheirPasswords) {
    TempDir dir("quillmere-address");
    // The expected address is worked out from the account each fixture states, and the program has
    // to reach it by opening the keystore with the fixture's password.
    for (const fixtures::ForeignKeystore& known : fixtures::kForeignKeystores) {
        SCOPED_TRACE(known.tool);
        std::string file = dir.file("keystore.json"), password = dir.file("password.txt");
        fs::remove(file);
        fs::remove(password);
        writeText(file, std::string(known.text));
        writePrivateText(password, std::string(known.password) + "\n");
        ChildResult result = runWith({"address", "--keystore", file, "--password-file", password});
        EXPECT_TRUE(result.exitedWith(0)) << result.err;
        EXPECT_EQ(result.out, checksummed(known.address) + "\n");
        EXPECT_EQ(result.err, "");
    }
    // Key 1's address, as ethers gives it.
    EXPECT_EQ(checksummed(fixtures::kForeignKeystores[1].address), kEthersAddresses[0].address);
}

TEST(Address, OfAKeystoreThatCannotBeProven) {
    TempDir dir("quillmere-address");
    const fixtures::ForeignKeystore& known = fixtures::kForeignKeystores[0];
    std::string password = dir.file("password.txt"), wrong = dir.file("wrong.txt");
    writePrivateText(password, std::string(known.password) + "\n");
    writePrivateText(wrong, "not the password\n");
    std::string text(known.text);
    // Puts another account in the address field and leaves the encrypted key alone. The password
    // still opens the file, so the address of the real key is printed, but the disagreement is
    // reported and the status is 1.
    std::string other =
        std::string(text).replace(text.find(known.address), 40, std::string(40, 'e'));
    std::string flipped = text;
    // The text searched for is 14 characters long, so this is the seventh digit of the ciphertext.
    // It must be spelled in the fixture without a space after the colon. The new digit is still
    // hex, so the file parses and only its MAC no longer fits, which reads the same as a wrong
    // password.
    std::size_t at = flipped.find("\"ciphertext\":\"") + 20;
    flipped[at] = flipped[at] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::string content;
        std::string password;
        // What must be on standard output: empty wherever no key was recovered.
        std::string out;
        std::string words;
    };
    const Case cases[] = {
        {"another account in its address field", other, password, checksummed(known.address) + "\n",
         "is not the address its key proves"},
        {"a wrong password", text, wrong, "", "the password does not open it"},
        {"a changed ciphertext", flipped, password, "", "the password does not open it"},
        {"no keystore", "{\"hello\": 1}", password, "", "keystore.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.file("keystore.json");
        fs::remove(file);
        writeText(file, c.content);
        ChildResult result =
            runWith({"address", "--keystore", file, "--password-file", c.password});
        EXPECT_TRUE(result.exitedWith(1)) << result.status << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
        // Both streams are searched together, as one of the cases prints an address along with its
        // error.
        expectNoKey(result.out + result.err, {std::string(known.privateKey)});
    }
    struct Usage {
        std::vector<std::string> arguments;
        std::string words;
    };
    // The files named here need not exist: the arguments are refused with status 2, not with the
    // status 1 of a file that cannot be used.
    const Usage usages[] = {
        {{"address", "--keystore", "k.json"}, "--keystore needs the password"},
        {{"address", "--keystore", "k.json", "--key-file", "f", "--password"},
         "--key-file and --keystore: give one of them"},
        {{"address", "--password"}, "need --keystore"},
        {{"address", "--keystore", "a", "--keystore", "b", "--password"},
         "--keystore given more than once"},
    };
    for (const Usage& u : usages) {
        SCOPED_TRACE(u.words);
        ChildResult result = runWith(u.arguments);
        EXPECT_TRUE(result.exitedWith(2)) << result.status << result.err;
        EXPECT_NE(result.err.find(u.words), std::string::npos) << result.err;
    }
}

}  // namespace
