// The recovery phrase commands run as a script runs them, without a terminal: new-mnemonic, create
// and check with --mnemonic. No word of a phrase and no key ever shows in what they say, whatever
// happens; for that the directories here are named without any word of the English list.
#include "phrase_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bip39.h"
#include "ethereum.h"
#include "fault_plan.h"
#include "hmac.h"
#include "phrase_wallets.h"
#include "platform.h"
#include "pty.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Eleven of its twelve words are the same, so "test" and "junk" are what expectNothingSecret looks
// for. That search is by substring, so an output or a directory name with "test" inside a longer
// word would fail it too.
const std::string kDevelopmentPhrase =
    "test test test test test test test test test test test junk";
// Its words have a place each, which the refusal tests use: the tenth can be mistyped, the last
// two swapped and the last one cut off, and each change gives a message of its own.
const std::string kOtherPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
// The stamp is 20 characters with its last space: 10 for the date, 1, 8 for the time, 1.
// expectFatal cuts off that many to reach the message, so the two must change together.
const std::string kFatalStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// Splits at white space and lowers the case, so the words can be compared with output that was
// lowered in the same way. Runs of white space give no empty words, and an empty text gives an
// empty list.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The space added at the end pushes the last word out; without it a text that does not end in
    // white space would lose that word.
    for (char c : text + " ") {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return words;
}

// No word of `phrase` shows in `output`, in any letter case, and no key of `keys` (a file's
// content), nor a telling part of one.
void expectNothingSecret(const std::string& output, const std::string& phrase,
                         const std::string& keys = "") {
    // Only the words are looked for in this lowered copy. The keys below are looked for in the
    // output as it came.
    std::string lower;
    for (char c : output) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& word : wordsOf(phrase)) {
        EXPECT_EQ(lower.find(word), std::string::npos) << "a word of the phrase shows: " << word;
    }
    // A key of 64 digits is looked for whole, by its first 16 digits and by its last 16, so a
    // shortened form is caught as well. substr(48) throws on a line of fewer than 48 characters,
    // so `keys` must hold whole keys, one to a line.
    for (const std::string& key : lines(keys)) {
        for (const std::string& part : {key, key.substr(0, 16), key.substr(48)}) {
            EXPECT_EQ(output.find(part), std::string::npos) << "a key shows: " << part;
        }
    }
}

// The wallets of accounts first to first + count - 1 of `phrase`, as the two files hold them.
struct Expected {
    // Both texts have a newline between wallets and none after the last, as addresses.txt and
    // privateKeys.txt do, so tests compare them with the files directly.
    std::string addresses;
    std::string keys;
};
// Derives the wallets in the test's own process, from the phrase without a passphrase and on the
// standard path, so that the program's files and output have something to be compared with. The
// addresses written out as literals in other tests hold the derivation itself to fixed values.
Expected accountsOf(const std::string& phrase, std::uint32_t first, std::uint32_t count) {
    // These functions return an error that reads as false when all went well. EXPECT is used and
    // not ASSERT, because ASSERT can only stand in a function that returns void.
    EXPECT_FALSE(startSodium());
    RecoveryPhrase read{};
    EXPECT_FALSE(readRecoveryPhrase(phrase, read));
    PhraseAccounts accounts{};
    EXPECT_FALSE(accountsOfPhrase(read, "", AccountPath::Standard, accounts));
    // One curve context serves the whole loop; a call may ask for 2000 accounts, and none of them
    // needs a context of its own.
    CurveContextResult made = newCurveContext();
    Expected out;
    for (std::uint32_t i = 0; i < count; ++i) {
        PrivateKey key;
        EXPECT_FALSE(accountKey(made.context.get(), accounts, first + i, key.data()));
        WalletResult wallet = walletFromPrivateKey(key);
        // The newline goes before each wallet but the first. That way none is left at the end, and
        // a single account gives a bare address that can be put straight into an expected line.
        out.addresses += (i ? "\n" : "") + wallet.wallet.address;
        out.keys += (i ? "\n" : "") + wallet.wallet.privateKey;
    }
    return out;
}

// A copy of the program in a directory of its own, a working directory, a vault for the wallets and
// a folder for phrase files, none of them named with a word of the list.
class PhraseCommands : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and the paths below are built from
    // this one, so it has to stay first; in the same way `program` must follow appDir, and
    // developmentFile must follow keys.
    TempDir root{"quillmere-e2e"};
    std::string appDir = root.file("app");
    std::string workDir = root.file("work");
    std::string vault = root.file("vault");
    std::string keys = root.file("keys");
    // The program runs from a copy that has appDir to itself, so any file it made next to its
    // executable would show in a listing of that directory.
    std::string program = appDir + "/quillmere";
    std::string developmentFile = keys + "/dev.txt";

    // GoogleTest makes a new fixture for each test and calls this before its body, so every test
    // starts with an empty vault and with dev.txt alone in `keys`.
    void SetUp() override {
        for (const std::string& directory : {appDir, workDir, vault, keys}) {
            fs::create_directory(directory);
        }
        fs::copy_file(QUILLMERE_EXECUTABLE, program);
        // The file is owner-only because the commands refuse a phrase file that other users can
        // read; with wider permissions the tests that use it would stop at that refusal.
        writePrivateText(developmentFile, kDevelopmentPhrase + "\n");
    }

    // workDir is the current directory and stays apart from the vault and the phrase files, so a
    // file the program made under a bare relative name would be seen by
    // expectNothingBesideTheProgram.
    ChildResult run(const std::vector<std::string>& arguments) {
        return runProgram(program, arguments, workDir);
    }

    // A fatal line with this message, and nothing else.
    static void expectFatal(const ChildResult& result, int status, const std::string& message) {
        EXPECT_TRUE(result.exitedWith(status)) << result.status << result.err;
        EXPECT_EQ(result.out, "");
        // The dot does not match a newline here and regex_match takes the whole text, so this
        // holds only for a single stamped line that ends in a newline.
        EXPECT_TRUE(std::regex_match(result.err, std::regex(kFatalStamp + ".*\n"))) << result.err;
        // substr throws when its start lies past the end. The minimum keeps a short or empty
        // standard error a plain test failure instead of an exception.
        EXPECT_EQ(result.err.substr(std::min<std::size_t>(20, result.err.size())), message + "\n");
    }

    // Compares whole listings, so a log, a temporary file or a stray output fails the test
    // whatever its name.
    void expectNothingBesideTheProgram() {
        EXPECT_EQ(listDir(appDir), std::vector<std::string>{"quillmere"});
        EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
    }
};

// The line that create prints when it succeeds. `accounts` is the range with both ends in it: a
// count of 3 from account 0 is "0 to 2", and 2000 from account 3 is "3 to 2002".
std::string storedText(const std::string& count, const std::string& accounts,
                       const std::string& file, const std::string& directory) {
    return count + " wallets (accounts " + accounts + " of the recovery phrase in " + file +
           ") stored in " + directory + ": addresses.txt, privateKeys.txt\n";
}

// ---- new-mnemonic -------------------------------------------------------------------------------

TEST_F(PhraseCommands, NewMnemonicWritesAPhraseForItsOwnerAndSaysNoWordOfIt) {
    struct Case {
        std::vector<std::string> options;
        std::size_t words;
    };
    // The first case gives no --words and so fixes the default at 24; the others are the five
    // counts the option takes.
    const Case cases[] = {{{}, 24},
                          {{"--words", "24"}, 24},
                          {{"--words", "12"}, 12},
                          {{"--words", "15"}, 15},
                          {{"--words", "18"}, 18},
                          {{"--words", "21"}, 21}};
    // Each case writes to a file with its own number, as new-mnemonic refuses a name that is
    // already there.
    int made = 0;
    for (const Case& c : cases) {
        std::string file = keys + "/fresh-" + std::to_string(++made) + ".txt";
        std::vector<std::string> arguments = {"new-mnemonic", file};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        ChildResult result = run(arguments);
        EXPECT_TRUE(result.exitedWith(0)) << result.status << result.err;
        // What it says is exactly this: where, how many words, and the first account's address,
        // which is that of the phrase written.
        const std::string written =
            std::to_string(c.words) + "-word recovery phrase written to " + file + "\n";
        // ASSERT stops the test here, since the substr below would throw on an output shorter than
        // this first line.
        ASSERT_TRUE(result.out.starts_with(written)) << result.out;
        // The output is compared whole and not searched for the words of the phrase. The phrase is
        // random, and the list has words such as "account" that the message uses itself, so a
        // search would fail now and then by chance.
        EXPECT_EQ(result.out.substr(written.size()),
                  "Its first account (m/44'/60'/0'/0/0): " +
                      accountsOf(readText(file), 0, 1).addresses + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(modeOf(file), 0600u);
        std::string text = readText(file);
        ASSERT_TRUE(text.ends_with("\n"));
        // One newline in all, at the end, and no double space: the phrase is a single line with
        // one space between words.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        EXPECT_EQ(text.find("  "), std::string::npos);
        EXPECT_EQ(wordsOf(text).size(), c.words);
        RecoveryPhrase read{};
        ASSERT_FALSE(startSodium());
        Error error = readRecoveryPhrase(text, read);  // the words and their checksum
        EXPECT_FALSE(error) << error.message;
        // The phrase as the reader holds it, plus a newline, equals the file byte for byte, so
        // reading it back had nothing to tidy up.
        EXPECT_EQ(std::string(read.view()) + "\n", text);
    }
    expectNothingBesideTheProgram();
}

TEST_F(PhraseCommands, NewMnemonicLeavesAnExistingFileAsItWas) {
    const std::string file = keys + "/dev.txt";
    // A snapshot holds the files' names and contents, so comparing two of them shows a new or a
    // missing file as well as a changed one.
    const auto before = snapshot(keys);
    ChildResult result = run({"new-mnemonic", file});
    expectFatal(result, 1,
                "Failed to write the recovery phrase: " + file +
                    " already exists, and is left as it is; name a file that is not there yet");
    EXPECT_EQ(snapshot(keys), before);
    expectNothingSecret(result.err, kDevelopmentPhrase);

    // Another word count is a usage error, and nothing is made.
    result = run({"new-mnemonic", keys + "/new.txt", "--words", "16"});
    EXPECT_TRUE(result.exitedWith(2)) << result.status;
    // A usage error gives status 2 and starts with the program's name, with no date stamp, which
    // is why expectFatal is not used for it.
    EXPECT_EQ(result.err,
              "quillmere: --words must be 12, 15, 18, 21 or 24, not \"16\"\nRun \"quillmere "
              "--help\" for usage.\n");
    EXPECT_EQ(snapshot(keys), before);
    expectNothingBesideTheProgram();
}

// ---- create --mnemonic
// ----------------------------------------------------------------------------

// The development phrase's accounts, the first batch and then the next from --first-index, through
// the store: the second backs the first up, line for line.
TEST_F(PhraseCommands, CreateStoresTheAccountsOfThePhrase) {
    // The vault is empty at this point, so the first batch has nothing to back up.
    ChildResult first = run({"create", "3", "--mnemonic", developmentFile, "--dir", vault});
    EXPECT_TRUE(first.exitedWith(0)) << first.status << first.err;
    EXPECT_EQ(first.out, storedText("3", "0 to 2", developmentFile, vault));
    EXPECT_EQ(first.err, "");
    // These literals do not pass through accountsOf, so a derivation that went wrong in the
    // program and in the test alike would still fail here. The comparison is exact: the letter
    // case of the addresses counts, and so does the missing newline at the end.
    EXPECT_EQ(readText(vault + "/addresses.txt"),
              "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266\n"
              "0x70997970C51812dc3A010C7d01b50e0d17dc79C8\n"
              "0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC");
    EXPECT_EQ(readText(vault + "/privateKeys.txt"),
              "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80\n"
              "59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d\n"
              "5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a");
    EXPECT_EQ(modeOf(vault + "/privateKeys.txt"), 0600u);
    // Kept before the second run replaces the files; it is what the backups are compared with
    // later.
    const auto firstBatch = snapshot(vault);

    // The options come in another order than in the first run, which must make no difference. The
    // last account is 3 + 2000 - 1 = 2002.
    ChildResult next = run(
        {"create", "2000", "--dir", vault, "--first-index", "3", "--mnemonic", developmentFile});
    EXPECT_TRUE(next.exitedWith(0)) << next.status << next.err;
    EXPECT_EQ(next.out, storedText("2000", "3 to 2002", developmentFile, vault));
    Expected expected = accountsOf(kDevelopmentPhrase, 3, 2000);
    EXPECT_EQ(readText(vault + "/addresses.txt"), expected.addresses);
    EXPECT_EQ(readText(vault + "/privateKeys.txt"), expected.keys);
    // The backup ends in a newline that the stored file does not have. A later batch added to the
    // same backup then starts on a line of its own, which CheckFindsTheRunsOfAccountsInTheBackups
    // relies on when it names line numbers.
    EXPECT_EQ(readText(vault + "/privateKeys.txt-backup.txt"),
              firstBatch.at("privateKeys.txt") + "\n");
    EXPECT_EQ(readText(vault + "/addresses.txt-backup.txt"), firstBatch.at("addresses.txt") + "\n");
    expectNothingBesideTheProgram();

    // The newline between the batches keeps the last key of the first and the first key of the
    // second on separate lines; run together they would be searched for as one key that exists
    // nowhere.
    std::string allKeys = firstBatch.at("privateKeys.txt") + "\n" + expected.keys;
    for (const ChildResult* result : {&first, &next}) {
        expectNothingSecret(result->out, kDevelopmentPhrase, allKeys);
        expectNothingSecret(result->err, kDevelopmentPhrase, allKeys);
    }
}

// A phrase that cannot be used is refused before a key is made, with nothing changed, by a message
// that names the file and a word's position, never a word.
TEST_F(PhraseCommands, CreateRefusesAPhraseItCannotUseAndChangesNothing) {
    // A matching pair is in the vault beforehand. A refused run that stored its batch, or only
    // backed this pair up, would then differ from the snapshot.
    writeText(vault + "/addresses.txt",
              walletFromPrivateKeyText(std::string(64, '1')).wallet.address);
    writePrivateText(vault + "/privateKeys.txt", std::string(64, '1'));
    const auto before = snapshot(vault);
    const std::string file = keys + "/phrase.txt";
    // Cuts the phrase at its last space, which drops "yellow" and leaves eleven words that are all
    // in the list.
    const std::string eleven = kOtherPhrase.substr(0, kOtherPhrase.rfind(' '));
    struct Case {
        const char* name;
        std::string content;  // written owner-only, unless `make` makes something else
        // An empty function means that `content` is written. The case with no file therefore gives
        // a function that does nothing, as nullptr would create an empty file.
        std::function<void()> make;
        std::string message;  // after "Failed to read the recovery phrase: "
    };
    // Positions count from 1, so the mistyped "wiener" is word 10. The swapped pair has only words
    // of the list, in a right number, and fails by its checksum alone. The pipe has no writer, and
    // an ordinary open for reading would wait for one without end, so the run must see what kind
    // of file it is and still finish.
    const Case cases[] = {
        {"an unknown word",
         "legal winner thank year wave sausage worth useful legal wiener thank yellow\n", nullptr,
         file + ": word 10 is not in the BIP-39 English word list"},
        {"a bad checksum",
         "legal winner thank year wave sausage worth useful legal winner yellow thank\n", nullptr,
         file + ": the words fail their checksum: one of them is wrong, or two are swapped"},
        {"11 words", eleven + "\n", nullptr,
         file + ": 11 words, expected the 12, 15, 18, 21 or 24 words of a recovery phrase"},
        {"13 words", kOtherPhrase + " legal\n", nullptr,
         file + ": 13 words, expected the 12, 15, 18, 21 or 24 words of a recovery phrase"},
        {"a file others can read", "",
         [&] {
             writeText(file, kOtherPhrase + "\n");
             // The mode is set outright to 0644, so the case does not depend on the umask the
             // tests run under.
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
         },
         file + " can be read by other users; run: chmod 600 " + file +
             " (where that cannot work, as on a FAT memory stick, copy it into a new file of your "
             "own that only you can read, or type the phrase with --mnemonic -)"},
        {"a pipe", "", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "open " + file + ": not a regular file"},
        {"no file", "", [] {}, "open " + file + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away what the case before left. mkfifo fails on a name that exists, and a file
        // left readable by others would bring its permissions into the next case. Removing a file
        // that is not there is no error.
        fs::remove(file);
        if (c.make) {
            c.make();
        } else {
            writePrivateText(file, c.content);
        }
        ChildResult result = run({"create", "5", "--mnemonic", file, "--dir", vault});
        expectFatal(result, 1, "Failed to read the recovery phrase: " + c.message);
        EXPECT_EQ(snapshot(vault), before);
        expectNothingBesideTheProgram();
        // The mistyped word is not part of kOtherPhrase, so it is added to the words looked for: a
        // message must not quote a wrong word either, as it is nearly the right one.
        expectNothingSecret(result.err, kOtherPhrase + " wiener yellow");
    }
}

TEST_F(PhraseCommands, UsageErrorsOfThePhraseOptionsChangeNothing) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The second case is about the sum: 2147483000 + 1000 - 1 = 2147483999, which is past
    // 2147483647, though the first index alone is in range. In the third case "-1" is taken as the
    // value of --first-index and refused as a number, not read as another option.
    const Case cases[] = {
        {{"create", "3", "--dir", vault, "--first-index", "4"},
         "--first-index needs --mnemonic FILE"},
        {{"create", "1000", "--dir", vault, "--mnemonic", developmentFile, "--first-index",
          "2147483000"},
         "--first-index 2147483000 and COUNT 1000 pass the last account, 2147483647"},
        {{"create", "3", "--dir", vault, "--mnemonic", developmentFile, "--first-index", "-1"},
         "--first-index must be a whole number from 0 to 2147483647 in digits only, not \"-1\""},
        {{"create", "3", "--dir", vault, "--mnemonic"},
         "--mnemonic needs a file, or - for standard input"},
        {{"check", vault, "--first-index", "2"}, "--first-index needs --mnemonic FILE"},
        {{"new-mnemonic"}, "new-mnemonic needs FILE, the file to write the recovery phrase to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ChildResult result = run(c.arguments);
        EXPECT_TRUE(result.exitedWith(2)) << result.status;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "quillmere: " + c.message + "\nRun \"quillmere --help\" for usage.\n");
        // Nothing was put in the vault in this test, so an empty listing shows that the arguments
        // were refused before anything was stored.
        EXPECT_EQ(listDir(vault), std::vector<std::string>{});
        expectNothingBesideTheProgram();
    }
}

// The last account there is, and a batch that ends on it.
TEST_F(PhraseCommands, CreateReachesTheLastAccount) {
    // 2147483646 + 2 - 1 = 2147483647, which is 2^31 - 1, the highest index that is not hardened
    // in BIP-32. An upper limit that was off by one would refuse this batch.
    ChildResult result = run({"create", "2", "--mnemonic", developmentFile, "--first-index",
                              "2147483646", "--dir", vault});
    EXPECT_TRUE(result.exitedWith(0)) << result.err;
    EXPECT_EQ(result.out, storedText("2", "2147483646 to 2147483647", developmentFile, vault));
    EXPECT_EQ(readText(vault + "/privateKeys.txt"),
              accountsOf(kDevelopmentPhrase, 2147483646, 2).keys);
}

// SIGTERM while the accounts are being written: the store undoes the batch as it undoes any.
TEST_F(PhraseCommands, AnInterruptedPhraseBatchIsUndone) {
    // An earlier pair is in the vault, so the undo has something to keep: both files must come
    // back with their old contents, not merely lose the new ones.
    writeText(vault + "/addresses.txt",
              walletFromPrivateKeyText(std::string(64, '1')).wallet.address);
    writePrivateText(vault + "/privateKeys.txt", std::string(64, '1'));
    const auto before = snapshot(vault);
    pid_t child = fork();
    if (child == 0) {
        // The child gets a session of its own and so has no controlling terminal; with its three
        // streams on /dev/null, nothing it does mixes with the input or output of the test run.
        setsid();
        int none = open("/dev/null", O_RDWR);
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(none, stream);
        // A signal that is ignored stays ignored across exec. Setting the default here makes sure
        // that the program starts with SIGTERM able to end it, whatever the test runner was
        // started with.
        signal(SIGTERM, SIG_DFL);
        // _exit leaves without running the exit handlers or flushing the buffers that the fork
        // copied from the test process. Leaving by exit could print the runner's pending output
        // twice.
        if (chdir(workDir.c_str()) != 0) _exit(125);
        // Two million wallets take long enough that the signal finds the batch half written. On
        // success exec does not return, so the line after it is reached only when the program
        // could not be started.
        execProgram(program, {"quillmere", "create", "2000000", "--mnemonic", developmentFile,
                              "--dir", vault});
        _exit(127);
    }
    // True while exactly two temporary files in the vault have content, one for the addresses and
    // one for the keys. Waiting for this puts the signal in the middle of the writing and not
    // before it has begun.
    auto writing = [&] {
        int growing = 0;
        for (const std::string& name : listDir(vault)) {
            if (name.find(".tmp-") != std::string::npos && !readText(vault + "/" + name).empty()) {
                ++growing;
            }
        }
        return growing == 2;
    };
    // The steady clock is not moved by changes to the system time. The limit turns a program that
    // never starts writing into a failed check below instead of a test that hangs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writing());
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // The program has to clean up and then end by the signal itself. A normal exit after the
    // cleanup, even with an error status, would hide from a calling shell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // The snapshot covers every name in the vault, so temporary files left behind would fail this
    // as surely as a changed wallet file.
    EXPECT_EQ(snapshot(vault), before);
}

// ---- check --mnemonic
// -----------------------------------------------------------------------------

TEST_F(PhraseCommands, CheckProvesEachKeyIsItsAccount) {
    // Starting at 10 makes the first account matter: a check that assumes 0 has to fail on these
    // five wallets, accounts 10 to 14.
    ChildResult made =
        run({"create", "5", "--mnemonic", developmentFile, "--first-index", "10", "--dir", vault});
    ASSERT_TRUE(made.exitedWith(0)) << made.err;
    const std::string otherFile = keys + "/other.txt";
    writePrivateText(otherFile, kOtherPhrase + "\n");
    const std::string keyText = readText(vault + "/privateKeys.txt");
    const auto before = snapshot(vault);

    auto notAccounts = [](std::uint32_t first) {
        std::string text;
        for (std::uint32_t line = 1; line <= 5; ++line) {
            text += "privateKeys.txt line " + std::to_string(line) + ": not account " +
                    std::to_string(first + line - 1) + " of the recovery phrase\n";
        }
        return text + "addresses.txt / privateKeys.txt: 5 wallets, 5 faults\nbackups: none\n";
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string out;
    };
    // Without --first-index the check starts at account 0, so the third case compares accounts 10
    // to 14 with 0 to 4 and finds five faults. Its expected text is the report of notAccounts(0)
    // with the hint put in just before the line on backups.
    const Case cases[] = {
        {"the right phrase and first account",
         {"--mnemonic", developmentFile, "--first-index", "10"},
         0,
         "addresses.txt / privateKeys.txt: 5 wallets, every address matches its key, accounts 10 "
         "to 14 of the recovery phrase\nbackups: none\n"},
        {"another phrase", {"--mnemonic", otherFile, "--first-index", "10"}, 1, notAccounts(10)},
        // Line 1 is account 10 of the phrase: the check says so, and what to give.
        {"a wrong first account",
         {"--mnemonic", developmentFile},
         1,
         std::regex_replace(notAccounts(0), std::regex("backups: none"),
                            "privateKeys.txt line 1 is account 10 of the recovery phrase: try "
                            "--first-index 10\nbackups: none")},
        {"without a phrase",
         {},
         0,
         "addresses.txt / privateKeys.txt: 5 wallets, every address matches its key\nbackups: "
         "none\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"check", vault};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ChildResult result = run(arguments);
        EXPECT_TRUE(result.exitedWith(c.status)) << result.status << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        // Both phrases are looked for in every case, and the keys of the vault too, since a report
        // on keys that do not fit is where one might be quoted.
        expectNothingSecret(result.out, kDevelopmentPhrase + " " + kOtherPhrase, keyText);
    }

    // A phrase that cannot be read: the check cannot be carried out, status 2.
    fs::permissions(otherFile, fs::perms::others_read, fs::perm_options::add);
    ChildResult unreadable = run({"check", vault, "--mnemonic", otherFile});
    // create ends with 1 on this same message. For check, 1 already means that faults were found,
    // so a script can tell a bad vault from a check that never took place.
    expectFatal(unreadable, 2,
                "Failed to read the recovery phrase: " + otherFile +
                    " can be read by other users; run: chmod 600 " + otherFile +
                    " (where that cannot work, as on a FAT memory stick, copy it into a new file "
                    "of your own that only you can read, or type the phrase with --mnemonic -)");
    // One comparison for all the runs above: check only reads, whether it passes, finds faults or
    // cannot start.
    EXPECT_EQ(snapshot(vault), before);
    expectNothingBesideTheProgram();
}

// With --backups, the runs of the phrase's accounts in the backups are named wherever each starts,
// and a batch of random keys between them is told as none of them, not as a fault.
TEST_F(PhraseCommands, CheckFindsTheRunsOfAccountsInTheBackups) {
    // The order of the three runs makes the layout that is checked below. Each run moves the pair
    // before it to the backup, so the backup holds accounts 10 to 12 and then the two random keys,
    // and accounts 0 and 1 stay as the current pair.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"create", "3", "--mnemonic", developmentFile, "--first-index",
                                   "10", "--dir", vault},
          std::vector<std::string>{"create", "2", "--dir", vault},
          std::vector<std::string>{"create", "2", "--mnemonic", developmentFile, "--dir", vault}}) {
        ChildResult made = run(arguments);
        ASSERT_TRUE(made.exitedWith(0)) << made.err;
    }
    ChildResult result = run({"check", vault, "--mnemonic", developmentFile, "--backups"});
    EXPECT_TRUE(result.exitedWith(0)) << result.status << result.err;
    EXPECT_EQ(result.out,
              "addresses.txt / privateKeys.txt: 2 wallets, every address matches its key, accounts "
              "0 to 1 of the recovery phrase\n"
              "backups: 1 batch, 5 wallets, every address matches its key\n"
              "backups: privateKeys.txt-backup.txt lines 1 to 3 are accounts 10 to 12 of the "
              "recovery phrase\n"
              "backups: privateKeys.txt-backup.txt lines 4 to 5 are not among the first 10000 "
              "accounts of the recovery phrase, nor after one\n");
    EXPECT_EQ(result.err, "");
    expectNothingSecret(result.out, kDevelopmentPhrase, readText(vault + "/privateKeys.txt"));
    // Without --mnemonic there is nothing to find.
    result = run({"check", vault, "--backups"});
    EXPECT_TRUE(result.exitedWith(2));
    EXPECT_EQ(result.err,
              "quillmere: --backups needs --mnemonic FILE\nRun \"quillmere --help\" for usage.\n");
}

// ---- Phrases as users bring them ----------------------------------------------------------------

// The output with its letters in lower case and each run of white space one space.
std::string flattened(const std::string& output) {
    std::string text;
    bool space = false;
    for (char c : output) {
        // A space is only remembered here and is written when the next visible character comes.
        // White space at the end is dropped that way, and white space at the start is dropped by
        // the test for empty text: " Test \r\n JUNK " becomes "test junk".
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        if (space && !text.empty()) text += ' ';
        space = false;
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// No two consecutive words of `phrase` show in `output`, nor `passphrase`.
void expectNoPairOfWords(const std::string& output, const std::string& phrase,
                         const std::string& passphrase) {
    // Looks for pairs because a single word can turn up by chance: a new random phrase may hold a
    // word that the messages use. Flattening first means a pair is still found when a line break,
    // tabs or capitals come between or into its words.
    const std::string text = flattened(output);
    const std::vector<std::string> words = wordsOf(phrase);
    // Written as i + 1 < size, so that an empty phrase gives no rounds; size - 1 would wrap around
    // to a huge number.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string pair = words[i] + " " + words[i + 1];
        EXPECT_EQ(text.find(pair), std::string::npos) << "the output shows \"" << pair << "\"";
    }
    // An empty string is found in any text at position 0, so without this test every case that has
    // no passphrase would fail. The passphrase is looked for in the output as it came, with its
    // letter case kept.
    if (!passphrase.empty()) {
        EXPECT_EQ(output.find(passphrase), std::string::npos) << "the output shows the passphrase";
    }
}

// Runs the program with `input` on standard input (a pipe).
ChildResult runWithInput(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::string& cwd) {
    // The function runs in the child and is replaced by the program. execProgram is given the
    // whole argument list, so the program's name has to be put in front by hand; 127 is reached
    // only when the program could not be started.
    return runInChild(
        [&] {
            std::vector<std::string> argv = {"quillmere"};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            execProgram(program, argv);
            _exit(127);
        },
        input, cwd);
}

// Each way a phrase or a passphrase brought from another wallet has gone wrong, through the real
// program from an empty folder, as a table: the status, what standard output and standard error
// hold, what is left in the folder; and in no output of any case two consecutive words of the
// phrase used, nor its passphrase.
TEST_F(PhraseCommands, PhrasesAsUsersBringThemShowNothingOfThem) {
    const std::string phrase = kDevelopmentPhrase;
    // The non-ASCII passphrase of phrase_wallets_test's ethers vectors, its first letter here
    // decomposed (U and U+0308), so that only its NFKD form gives those accounts.
    const std::string passphrase =
        "U\xCC\x88"
        "n"
        "\xC3\xAF"
        "c"
        "\xC3\xB6"
        "d"
        "\xC3\xA9 \xEF\xAC\x81 "
        "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89";
    // The first two accounts of the development phrase without a passphrase. A case that prints
    // them shows that its odd form of the text was read as exactly the same phrase.
    const std::string account0 = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
    const std::string account1 = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
    // UTF-8 for U+00A0, U+2003, U+3000 and the byte-order mark U+FEFF. A hex escape in a literal
    // goes on through each hex digit that follows it, so escapes next to letters such as "c" or
    // "d" are split into literals of their own in this test.
    const std::string noBreak = "\xC2\xA0", emSpace = "\xE2\x80\x83", ideographic = "\xE3\x80\x80",
                      mark = "\xEF\xBB\xBF";
    const std::string usageTail = "\nRun \"quillmere --help\" for usage.\n";
    // Comes after "argument N", where N counts from 1 after the program's name. In "create 2 --dir
    // HERE --mnemonic PHRASE" the phrase is argument 6; in "check HERE --mnemonic PHRASE" it is
    // argument 4.
    const std::string refusedPhrase =
        " reads as a recovery phrase, which is not shown here and never taken as an argument "
        "(other users can see a command's arguments): put the phrase in a file that only you can "
        "read and give that file, or give --mnemonic - and type it" +
        usageTail;

    struct Case {
        const char* name;
        // nullptr where the case needs no files; the folder is then empty when the program starts.
        std::function<void(const std::string& here)> setUp;  // in the case's own folder
        std::vector<std::string> arguments;                  // "HERE" is the case's folder
        std::string input;                                   // on standard input
        int status;
        std::string out;  // exactly, unless `outHas` is given
        // When this is given, `out` is not looked at. It serves for output that changes from build
        // to build, such as the line --version prints.
        std::string outHas;
        std::string errHas;             // a part of standard error ("" for none at all)
        // Compared with the listing as a whole, so the names must be in its order: "p.txt" comes
        // before "pass.txt", as a dot sorts before a letter.
        std::vector<std::string> left;  // the folder's names after
    };
    // The content is captured by value, because the function returned here is called only in the
    // loop below, long after the argument of this call is gone.
    auto phraseFile = [&](const std::string& content) {
        return [content](const std::string& here) { writePrivateText(here + "/p.txt", content); };
    };
    // HERE is left in the text, as the folder has no name yet while the table is built; inHere
    // puts the path in when the case runs.
    auto stored = [&](const std::string& source) {
        return "2 wallets (accounts 0 to 1 of " + source +
               ") stored in HERE: addresses.txt, "
               "privateKeys.txt\n";
    };
    // The spaces of web pages and PDFs in turn, and the last word's first letter full width.
    std::string spaced = phrase;
    // The turn goes up once for each space: the first becomes U+2003, the second U+3000, the third
    // U+00A0, and so on through the eleven spaces of the phrase.
    int turn = 0;
    for (std::size_t at = 0; (at = spaced.find(' ', at)) != std::string::npos;) {
        const std::string& space = ++turn % 3 == 0 ? noBreak
                                   : turn % 3 == 1 ? emSpace
                                                   : ideographic;
        spaced.replace(at, 1, space);
        // Goes on after the bytes just put in, which are two or three in number and not the one
        // that was replaced.
        at += space.size();
    }
    // In the case of odd spaces, `spaced` loses its last four bytes, "junk", and gets U+FF4A, the
    // full-width j, followed by "unk". Where a grid cannot be read, the message gives the position
    // of the word and not its text, as in the refusals of create.
    const Case cases[] = {
        // 1. The phrase itself where a file is expected: refused, never shown, never a name.
        {"create with the phrase after --mnemonic",
         nullptr,
         {"create", "2", "--dir", "HERE", "--mnemonic", phrase},
         "",
         2,
         "",
         "",
         "quillmere: argument 6" + refusedPhrase,
         {}},
        {"check with the phrase after --mnemonic",
         nullptr,
         {"check", "HERE", "--mnemonic", phrase},
         "",
         2,
         "",
         "",
         "argument 4" + refusedPhrase,
         {}},
        {"new-mnemonic named with the phrase",
         nullptr,
         {"new-mnemonic", phrase},
         "",
         2,
         "",
         "",
         "argument 2" + refusedPhrase,
         {}},
        {"a phrase in a folder",
         nullptr,
         {"new-mnemonic", "HERE/" + phrase},
         "",
         2,
         "",
         "",
         "argument 2" + refusedPhrase,
         {}},
        {"a phrase with a word mistyped",
         nullptr,
         {"addresses", "1", "--mnemonic", "test test tst test test test"},
         "",
         2,
         "",
         "",
         "argument 4" + refusedPhrase,
         {}},
        // 2. A check against a phrase that compared nothing with it does not pass.
        {"a check of a pair of no wallets",
         [&](const std::string& here) {
             // The two files are there but empty, which is a pair of 0 wallets and not a missing
             // pair. The phrase is a valid one, so status 1 can only come from having compared
             // nothing.
             writeText(here + "/addresses.txt", "");
             writePrivateText(here + "/privateKeys.txt", "");
             writePrivateText(here + "/p.txt", kOtherPhrase + "\n");
         },
         {"check", "HERE", "--mnemonic", "HERE/p.txt"},
         "",
         1,
         "addresses.txt / privateKeys.txt: 0 wallets, every address matches its key\n"
         "recovery phrase: nothing was compared with it, as addresses.txt / privateKeys.txt hold "
         "no wallets\nbackups: none\n",
         "",
         "",
         {"addresses.txt", "p.txt", "privateKeys.txt"}},
        // 3. Unicode as copying gives it.
        {"odd spaces, full-width letters and two byte-order marks",
         phraseFile(mark + mark + spaced.substr(0, spaced.size() - 4) +
                    "\xEF\xBD\x8A"
                    "unk\n"),
         {"create", "2", "--dir", "HERE", "--mnemonic", "HERE/p.txt"},
         "",
         0,
         stored("the recovery phrase in HERE/p.txt"),
         "",
         "",
         {"addresses.txt", "p.txt", "privateKeys.txt"}},
        {"a numbered list of four-letter words",
         phraseFile("1. test\n2. test\n3) test\n4) test\n5. test\n6. test\n7. test\n8. test\n"
                    "9. test\n10. test\n11. test\n12. junk\n"),
         {"addresses", "2", "--mnemonic", "HERE/p.txt"},
         "",
         0,
         account0 + "\n" + account1 + "\n",
         "",
         "",
         {"p.txt"}},
        // As copied from a wallet's screen or a note: a grid without dots, in two columns row by
        // row, commas, quotes, a label; and one that still does not read, told by position.
        {"a grid without dots",
         phraseFile("1 test 2 test 3 test 4 test 5 test 6 test 7 test 8 test 9 test 10 test 11 "
                    "test 12 junk\n"),
         {"addresses", "1", "--mnemonic", "HERE/p.txt"},
         "",
         0,
         account0 + "\n",
         "",
         "",
         {"p.txt"}},
        {"a grid of two columns, row by row, with tabs",
         phraseFile("1\ttest\t7\ttest\n2\ttest\t8\ttest\n3\ttest\t9\ttest\n4\ttest\t10\ttest\n"
                    "5\ttest\t11\ttest\n6\ttest\t12\tjunk\n"),
         {"addresses", "1", "--mnemonic", "HERE/p.txt"},
         "",
         0,
         account0 + "\n",
         "",
         "",
         {"p.txt"}},
        {"commas, quotes and a label",
         phraseFile("Secret Recovery Phrase: \"test, test, test, test, test, test, test, test, "
                    "test, test, test, junk\"\n"),
         {"addresses", "1", "--mnemonic", "HERE/p.txt"},
         "",
         0,
         account0 + "\n",
         "",
         "",
         {"p.txt"}},
        {"semicolons from standard input",
         nullptr,
         {"addresses", "1", "--mnemonic", "-"},
         "test;test;test;test;test;test;test;test;test;test;test;junk\n",
         0,
         account0 + "\n",
         "",
         "",
         {}},
        {"a grid whose word is run into its number",
         phraseFile("1 test 2 test 3 test 4 test 5 test 6test 7 test 8 test 9 test 10 test 11 "
                    "test 12 junk\n"),
         {"addresses", "1", "--mnemonic", "HERE/p.txt"},
         "",
         1,
         "",
         "",
         "HERE/p.txt: word 6 holds a digit, and the words of the list are letters alone\n",
         {"p.txt"}},
        {"an empty passphrase file is no passphrase",
         [&](const std::string& here) {
             // The file holds nothing but a line end, which is not part of a passphrase. The line
             // expected on standard output is the one for a phrase alone, with no mention of a
             // passphrase.
             writePrivateText(here + "/p.txt", phrase + "\n");
             writePrivateText(here + "/pass.txt", "\n");
         },
         {"create", "2", "--dir", "HERE", "--mnemonic", "HERE/p.txt", "--passphrase-file",
          "HERE/pass.txt"},
         "",
         0,
         stored("the recovery phrase in HERE/p.txt"),
         "",
         "",
         {"addresses.txt", "p.txt", "pass.txt", "privateKeys.txt"}},
        {"a UTF-16 file",
         [&](const std::string& here) {
             // A little-endian byte-order mark, then each ASCII letter followed by a zero byte:
             // "t" becomes 74 00. The braces build a string of two characters, and the length kept
             // by std::string lets the zero bytes reach the file.
             std::string text = "\xFF\xFE";
             for (char c : phrase) text += std::string{c, '\0'};
             writePrivateText(here + "/p.txt", text);
         },
         {"addresses", "1", "--mnemonic", "HERE/p.txt"},
         "",
         1,
         "",
         "",
         "HERE/p.txt: is UTF-16 text, not UTF-8: save it again as UTF-8\n",
         {"p.txt"}},
        // 4. Usage errors that name the problem.
        {"--mnemonic before another option",
         nullptr,
         {"create", "1", "--mnemonic", "--dir", "HERE"},
         "",
         2,
         "",
         "",
         "quillmere: --mnemonic needs a file, or - for standard input" + usageTail,
         {}},
        {"an option after --",
         nullptr,
         {"create", "1", "--dir", "HERE", "--", "--mnemonic", "p.txt"},
         "",
         2,
         "",
         "",
         "\"--mnemonic\" comes after \"--\", which ends the options",
         {}},
        {"--version after a command",
         nullptr,
         {"create", "1", "--dir", "HERE", "--version"},
         "",
         0,
         "",
         "quillmere ",
         "",
         {}},
        // 7. Permission advice that works.
        {"a phrase file of mode 0610",
         [&](const std::string& here) {
             // 0600 with the group's execute bit is 0610. Nobody else can read such a file, yet it
             // is refused, so the rule is that group and others have no permission at all; the
             // message gives the mode and does not claim the file is readable.
             writePrivateText(here + "/p.txt", phrase + "\n");
             fs::permissions(here + "/p.txt", fs::perms::group_exec, fs::perm_options::add);
         },
         {"addresses", "1", "--mnemonic", "HERE/p.txt"},
         "",
         1,
         "",
         "",
         "HERE/p.txt lets other users at it (permissions 0610); run: chmod 600 HERE/p.txt",
         {"p.txt"}},
        // 8. new-mnemonic whose output cannot be written says the phrase is there all the same.
        // (standard output on /dev/full: see NewMnemonicToAFullOutput)
        // 9. A link that leads nowhere, terminal codes in a name, white space after a phrase.
        {"new-mnemonic onto a link that leads nowhere",
         [&](const std::string& here) { fs::create_symlink(here + "/gone", here + "/p.txt"); },
         {"new-mnemonic", "HERE/p.txt"},
         "",
         1,
         "",
         "",
         "HERE/p.txt already exists, and is left as it is; name a file that is not there yet\n",
         {"p.txt"}},
        {"terminal codes in a file name",
         nullptr,
         {"addresses", "1", "--mnemonic", "HERE/\x1b[2Jp.txt"},
         "",
         1,
         "",
         "",
         "\\x1b[2Jp.txt",
         {}},
        {"a phrase followed by much white space",
         phraseFile(phrase + std::string(8000, ' ')),
         {"addresses", "1", "--mnemonic", "HERE/p.txt"},
         "",
         0,
         account0 + "\n",
         "",
         "",
         {"p.txt"}},
        // The phrase without a file, and a passphrase.
        {"--mnemonic - from a pipe",
         nullptr,
         {"create", "2", "--dir", "HERE", "--mnemonic", "-"},
         phrase + "\n",
         0,
         stored("the recovery phrase from standard input"),
         "",
         "",
         {"addresses.txt", "privateKeys.txt"}},
        {"a passphrase file",
         [&](const std::string& here) {
             // The passphrase file ends in \r\n as a Windows editor leaves it. Both characters
             // have to be taken off, since one left on would make another passphrase, and so other
             // addresses than the two expected.
             writePrivateText(here + "/p.txt", phrase + "\n");
             writePrivateText(here + "/pass.txt", passphrase + "\r\n");
         },
         {"addresses", "2", "--mnemonic", "HERE/p.txt", "--passphrase-file", "HERE/pass.txt"},
         "",
         0,
         "0x14a01d82e7ebEA7160c020f8d1f61d0e5480a882\n0x5b804D3b4799FC5e8029cB14D4A9ceaf557CD008\n",
         "",
         "",
         {"p.txt", "pass.txt"}},
        {"--passphrase without a terminal",
         phraseFile(phrase + "\n"),
         {"addresses", "1", "--mnemonic", "HERE/p.txt", "--passphrase"},
         "TREZOR\n",
         1,
         "",
         "",
         "--passphrase asks for it on a terminal, and standard input is none; give "
         "--passphrase-file FILE\n",
         {"p.txt"}},
        {"another wallet's path",
         phraseFile(phrase + "\n"),
         {"addresses", "2", "--mnemonic", "HERE/p.txt", "--path", "ledger-live"},
         "",
         0,
         account0 + "\n0x8C8d35429F74ec245F8Ef2f4Fd1e551cFF97d650\n",
         "",
         "",
         {"p.txt"}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that its listing shows only what this case left and no
        // wallets of an earlier one are there to be backed up.
        const std::string here = root.file("case-" + std::to_string(++number));
        fs::create_directory(here);
        if (c.setUp) c.setUp(here);
        std::vector<std::string> arguments;
        // Taken by copy, since the table is const and the argument is rewritten.
        for (std::string argument : c.arguments) {
            // HERE counts only at the start of an argument, which is where a path has it; the
            // phrase and the options pass through unchanged.
            if (argument.starts_with("HERE")) argument.replace(0, 4, here);
            arguments.push_back(argument);
        }
        ChildResult result = runWithInput(program, arguments, c.input, workDir);
        // Puts the case's folder in at every HERE of an expected text, as the stored line and the
        // advice on chmod may name it more than once. The search goes on from the start of the
        // path just put in, so the path itself must not contain HERE.
        auto inHere = [&](std::string text) {
            for (std::size_t at = 0; (at = text.find("HERE", at)) != std::string::npos;) {
                text.replace(at, 4, here);
            }
            return text;
        };
        EXPECT_TRUE(result.exitedWith(c.status)) << result.status << " " << result.err;
        if (c.outHas.empty()) {
            EXPECT_EQ(result.out, inHere(c.out));
        } else {
            EXPECT_NE(result.out.find(inHere(c.outHas)), std::string::npos) << result.out;
        }
        // An empty errHas asks for a silent standard error. It cannot be searched for instead, as
        // an empty string is found in any text.
        if (c.errHas.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(inHere(c.errHas)), std::string::npos) << result.err;
        }
        EXPECT_EQ(listDir(here), c.left);
        // Both streams are searched in every case, those that succeed included, so a phrase echoed
        // in a friendly message fails just as one in an error does.
        expectNoPairOfWords(result.out + "\n" + result.err, phrase, passphrase);
        expectNothingBesideTheProgram();
    }
}

// addresses makes its list on every core, in the chunks of a batch: the same addresses in the same
// order as the batch stores, from any first account, across many chunks.
TEST_F(PhraseCommands, AddressesListWhatCreateStoresInItsOrder) {
    for (const char* first : {"0", "1000"}) {
        SCOPED_TRACE(first);
        // The vault is emptied between rounds, so that each create starts without an earlier batch
        // to back up.
        fs::remove_all(vault);
        fs::create_directory(vault);
        ChildResult listed =
            run({"addresses", "5000", "--mnemonic", developmentFile, "--first-index", first});
        ASSERT_TRUE(listed.exitedWith(0)) << listed.err;
        ChildResult stored = run({"create", "5000", "--dir", vault, "--mnemonic", developmentFile,
                                  "--first-index", first});
        ASSERT_TRUE(stored.exitedWith(0)) << stored.err;
        // The list ends its last line with a newline and the file does not; apart from that they
        // are equal byte for byte, so an order that depended on which core finished first would
        // show here.
        EXPECT_EQ(listed.out, readText(vault + "/addresses.txt") + "\n");
        EXPECT_EQ(listed.err, "");
    }
    // The two commands could agree and still both start at the wrong account. This compares a
    // short list from 1000 with accounts derived in the test's own process.
    Expected start = accountsOf(kDevelopmentPhrase, 1000, 2);
    ChildResult two =
        run({"addresses", "2", "--mnemonic", developmentFile, "--first-index", "1000"});
    EXPECT_EQ(two.out, start.addresses + "\n");
}

// Standard output a pipe whose reader is gone: a list of public lines ends quietly, as the reader
// wanted (`| head -1`); a command that stores keys still says its words did not reach anyone.
TEST_F(PhraseCommands, AClosedPipeEndsTheAddressesQuietlyAndNothingElse) {
    auto intoClosedPipe = [&](const std::vector<std::string>& arguments) {
        return runInChild(
            [&] {
                // The reading end is closed before the program starts, so its very first write to
                // standard output finds no reader. That does not depend on timing, as it would
                // with a reader that leaves later.
                int ends[2];
                if (pipe(ends) != 0) _exit(126);
                close(ends[0]);
                dup2(ends[1], STDOUT_FILENO);
                std::vector<std::string> argv = {"quillmere"};
                argv.insert(argv.end(), arguments.begin(), arguments.end());
                execProgram(program, argv);
                _exit(127);
            },
            "", workDir);
    };
    // One address is 43 bytes with its newline and fits in a single write; 100000 of them are
    // 4300000 bytes, so the second round also covers a list that is still being made when the pipe
    // proves closed.
    for (const char* count : {"1", "100000"}) {
        ChildResult listed = intoClosedPipe({"addresses", count, "--mnemonic", developmentFile});
        EXPECT_TRUE(listed.exitedWith(0)) << listed.status << listed.err;
        EXPECT_EQ(listed.err, "");
    }
    // Here the status must not be 0. The keys are stored, but the line that says where reached
    // nobody, so standard error has to tell both things.
    ChildResult stored =
        intoClosedPipe({"create", "3", "--dir", vault, "--mnemonic", developmentFile});
    EXPECT_TRUE(stored.exitedWith(1)) << stored.status;
    EXPECT_EQ(stored.err,
              "quillmere: could not write to standard output: Broken pipe; the wallets are stored "
              "all the same\n");
    // As a user types it.
    ChildResult head =
        runProgram("/bin/bash",
                   {"-c", "'" + program + "' addresses 100000 --mnemonic '" + developmentFile +
                              "' | head -1; echo \"status ${PIPESTATUS[0]}\""},
                   workDir);
    // PIPESTATUS is a bash array with the status of each command of a pipeline; the first is that
    // of the program, where $? would give that of head. The single line before it is account 0,
    // which head let through.
    EXPECT_EQ(head.out, accountsOf(kDevelopmentPhrase, 0, 1).addresses + "\nstatus 0\n");
    EXPECT_EQ(head.err, "");
}

// Standard output that cannot be written: the phrase is written all the same, and said so on
// standard error; a second run does not pass for the first.
TEST_F(PhraseCommands, NewMnemonicToAFullOutput) {
    const std::string file = keys + "/fresh.txt";
    ChildResult result = runInChild(
        [&] {
            // Every write to /dev/full fails as on a full disk, while opening it works. The phrase
            // file is on an ordinary file system, so only the report fails and not the writing of
            // the phrase.
            int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
            execProgram(program, {"quillmere", "new-mnemonic", file});
            _exit(127);
        },
        "", workDir);
    EXPECT_TRUE(result.exitedWith(1)) << result.status;
    EXPECT_NE(result.err.find("the recovery phrase is written to " + file + " all the same"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(modeOf(file), 0600u);
    // The phrase is made at random during the run, so the file has to be read to know which words
    // must not show.
    expectNoPairOfWords(result.err, readText(file), "");
}

// An interrupt before the phrase file has its name leaves no file, and no other; the program ends
// by it.
TEST_F(PhraseCommands, AnInterruptedNewMnemonicLeavesNoFile) {
    const std::string file = keys + "/fresh.txt";
    ChildResult result = runInChild(
        [&] {
            // No exec follows: the plan is held in the memory of this process, so the command is
            // called as a function in the forked child, and the signal that ends it does not end
            // the test runner.
            platform::initProcess();
            // Raises SIGINT when a file whose name ends in .new is synced. The interrupt therefore
            // comes at the same step in each run, with no need to watch for the right moment as
            // the interrupted batch above does.
            PlanScope plan(
                {{platform::testing::FileCall::Sync, "\\.new$", 1, Action::Signal, SIGINT}});
            (void)runNewMnemonic(file, 24, PhraseSource{});
        },
        "");
    EXPECT_TRUE(result.killedBy(SIGINT)) << result.status << result.err;
    EXPECT_EQ(result.out, "");
    // dev.txt is what SetUp put there. Neither fresh.txt nor the file ending in .new may be beside
    // it.
    EXPECT_EQ(listDir(keys), std::vector<std::string>{"dev.txt"});
}

// ---- Typed at the terminal
// -----------------------------------------------------------------------

// The phrase and its passphrase typed at the prompts: neither shows on the screen, the terminal is
// given back as it was, and the accounts are those ethers gives (see phrase_wallets_test).
TEST_F(PhraseCommands, ThePhraseAndThePassphraseTypedAtTheTerminalDoNotShow) {
    // Runs the program on a pseudo-terminal, where the prompts work; the table above shows that
    // --passphrase is refused when standard input is none.
    PtySession run = startInPty({program,
                                 workDir,
                                 {{"TERM", "xterm"}},
                                 022,
                                 false,
                                 {"addresses", "1", "--mnemonic", "-", "--passphrase", "--path",
                                  "ledger-legacy", "--first-index", "5"}});
    ASSERT_TRUE(run.readUntil("Recovery phrase: ")) << run.takeRest();
    // Typing has to wait until echo is off. Characters sent earlier would be echoed by the
    // terminal itself, and the test would then find the phrase on the screen through its own
    // haste.
    ASSERT_TRUE(run.waitForHiddenInput());
    // Enter sends a carriage return on a terminal, not a newline.
    run.send(kDevelopmentPhrase + "\r");
    ASSERT_TRUE(run.readUntil("Passphrase: ")) << run.takeRest();
    ASSERT_TRUE(run.waitForHiddenInput());
    run.send("TREZOR\r");
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWith(0)) << *run.status << run.output;
    // This address depends on all four inputs at once: the phrase, the passphrase, the
    // ledger-legacy path and index 5. One of them lost on the way would give another address.
    EXPECT_NE(run.output.find("0xF1996c75E78669f2b5FDEF6264DB89aFA6caCA9d"), std::string::npos)
        << run.output;
    expectNoPairOfWords(run.output, kDevelopmentPhrase, "TREZOR");
    // The terminal's settings outlive the program, so echo left off would leave the user's shell
    // typing blind.
    EXPECT_TRUE(sameMode(run.mode(), run.startMode));
}

// Ctrl+C at the hidden prompt ends the program by it, with the terminal's echo given back.
TEST_F(PhraseCommands, AnInterruptAtThePromptGivesTheEchoBack) {
    PtySession run = startInPty(
        {program, workDir, {{"TERM", "xterm"}}, 022, false, {"addresses", "1", "--mnemonic", "-"}});
    ASSERT_TRUE(run.readUntil("Recovery phrase: ")) << run.takeRest();
    ASSERT_TRUE(run.waitForHiddenInput());
    // Sent without Enter, so the interrupt comes while the prompt is still reading. Two words are
    // enough for expectNoPairOfWords to find them, should they be echoed.
    run.send("test test");
    // The character that Ctrl+C sends.
    run.send("\x03");
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.killedBy(SIGINT)) << *run.status;
    EXPECT_TRUE(sameMode(run.mode(), run.startMode));
    expectNoPairOfWords(run.output, kDevelopmentPhrase, "");
}

// new-mnemonic asks for its passphrase twice; two that differ write nothing.
TEST_F(PhraseCommands, NewMnemonicAsksForThePassphraseTwice) {
    const std::string file = keys + "/fresh.txt";
    // The round that differs has to come first: it writes nothing, so the name is still free for
    // the second. The other way round the command would stop at a file that already exists.
    for (bool same : {false, true}) {
        SCOPED_TRACE(same);
        PtySession run = startInPty({program,
                                     workDir,
                                     {{"TERM", "xterm"}},
                                     022,
                                     false,
                                     {"new-mnemonic", file, "--passphrase"}});
        ASSERT_TRUE(run.readUntil("Passphrase: ")) << run.takeRest();
        ASSERT_TRUE(run.waitForHiddenInput());
        run.send("TREZOR\r");
        ASSERT_TRUE(run.readUntil("Passphrase again: ")) << run.takeRest();
        ASSERT_TRUE(run.waitForHiddenInput());
        run.send(same ? "TREZOR\r" : "TREZOQ\r");
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(run.exitedWith(same ? 0 : 1)) << *run.status << run.output;
        // The first five letters are common to both passphrases typed, so one search covers the
        // right one and the mistyped one.
        EXPECT_EQ(run.output.find("TREZO"), std::string::npos) << run.output;
        EXPECT_TRUE(sameMode(run.mode(), run.startMode));
        if (!same) {
            EXPECT_NE(run.output.find("the two passphrases typed differ; nothing was written"),
                      std::string::npos)
                << run.output;
            EXPECT_FALSE(exists(file));
            continue;
        }
        // The address shown is account 0 with the passphrase; the file holds the phrase alone.
        EXPECT_NE(run.output.find("Its first account (m/44'/60'/0'/0/0, with the passphrase): "),
                  std::string::npos)
            << run.output;
        ASSERT_FALSE(startSodium());
        RecoveryPhrase read{};
        // Reading succeeds only if the file is a plain phrase with a right checksum, so a
        // passphrase written next to it would fail here.
        ASSERT_FALSE(readRecoveryPhrase(readText(file), read));
        PhraseAccounts accounts{};
        // The same phrase gives other accounts without the passphrase. Deriving with it shows that
        // the address on the screen is the one the user will get when giving both.
        ASSERT_FALSE(accountsOfPhrase(read, "TREZOR", AccountPath::Standard, accounts));
        CurveContextResult made = newCurveContext();
        PrivateKey key;
        ASSERT_FALSE(accountKey(made.context.get(), accounts, 0, key.data()));
        EXPECT_NE(run.output.find(walletFromPrivateKey(key).wallet.address), std::string::npos);
        expectNoPairOfWords(run.output, readText(file), "TREZOR");
    }
}

// An empty passphrase typed twice is none: the phrase's plain accounts, reported without one.
TEST_F(PhraseCommands, NewMnemonicWithAnEmptyPassphraseSaysNoneWasUsed) {
    const std::string file = keys + "/fresh.txt";
    PtySession run = startInPty({program,
                                 workDir,
                                 {{"TERM", "xterm"}},
                                 022,
                                 false,
                                 {"new-mnemonic", file, "--passphrase"}});
    ASSERT_TRUE(run.readUntil("Passphrase: ")) << run.takeRest();
    ASSERT_TRUE(run.waitForHiddenInput());
    run.send("\r");
    ASSERT_TRUE(run.readUntil("Passphrase again: ")) << run.takeRest();
    ASSERT_TRUE(run.waitForHiddenInput());
    run.send("\r");
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.exitedWith(0)) << *run.status << run.output;
    // Looks for the end of "with the passphrase)". The closing bracket matters, as the prompts
    // contain the word "Passphrase" themselves.
    EXPECT_EQ(run.output.find("passphrase)"), std::string::npos) << run.output;
    ASSERT_FALSE(startSodium());
    RecoveryPhrase read{};
    ASSERT_FALSE(readRecoveryPhrase(readText(file), read));
    PhraseAccounts accounts{};
    // Derived with an empty passphrase, which BIP-39 treats as the same as none, so the address
    // must be that of the phrase alone.
    ASSERT_FALSE(accountsOfPhrase(read, "", AccountPath::Standard, accounts));
    CurveContextResult made = newCurveContext();
    PrivateKey key;
    ASSERT_FALSE(accountKey(made.context.get(), accounts, 0, key.data()));
    // The label and the address are searched for as one text, so the label for a phrase without a
    // passphrase must stand directly before the address that belongs to it.
    EXPECT_NE(run.output.find("Its first account (m/44'/60'/0'/0/0): " +
                              walletFromPrivateKey(key).wallet.address),
              std::string::npos)
        << run.output;
    expectNoPairOfWords(run.output, readText(file), "");
}

}  // namespace
