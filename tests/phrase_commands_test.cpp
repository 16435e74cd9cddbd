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
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bip39.h"
#include "ethereum.h"
#include "hmac.h"
#include "phrase_wallets.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// The first accounts of this phrase are widely known from Ethereum development, so the tests can
// compare them with literal addresses and keys.
const std::string kDevelopmentPhrase =
    "test test test test test test test test test test test junk";
// A valid phrase with other accounts. The refusal cases each spoil it in one way: a word replaced,
// two swapped, one dropped or one added.
const std::string kOtherPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
// The text it matches has a fixed length of 20 characters: 10 for the date, a space, 8 for the
// time and a space. expectFatal cuts off exactly that many.
const std::string kFatalStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise be lost when the text does not end
    // in whitespace.
    for (char c : text + " ") {
        // The cast matters because std::isspace is undefined for a negative char. A run of spaces
        // yields no empty words, since `word` is still empty at the second one.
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
    std::string lower;
    for (char c : output) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // This looks for substrings, not whole words, so a path in the output that merely contains a
    // word of the phrase fails too.
    for (const std::string& word : wordsOf(phrase)) {
        EXPECT_EQ(lower.find(word), std::string::npos) << "a word of the phrase shows: " << word;
    }
    for (const std::string& key : lines(keys)) {
        // A key is 64 hex digits, so the parts are the whole key, its first 16 digits and its last
        // 16, which also catches a shortened key. A line of fewer than 48 characters would make
        // substr throw, so `keys` must hold whole keys.
        for (const std::string& part : {key, key.substr(0, 16), key.substr(48)}) {
            EXPECT_EQ(output.find(part), std::string::npos) << "a key shows: " << part;
        }
    }
}

// The wallets of accounts first to first + count - 1 of `phrase`, as the two files hold them.
struct Expected {
    std::string addresses;
    std::string keys;
};
// Calls the library directly instead of the program, which gives the expected content for any
// range of accounts without listing thousands of literals.
Expected accountsOf(const std::string& phrase, std::uint32_t first, std::uint32_t count) {
    EXPECT_FALSE(startSodium());
    RecoveryPhrase read{};
    EXPECT_FALSE(readRecoveryPhrase(phrase, read));
    PhraseAccounts accounts{};
    EXPECT_FALSE(accountsOfPhrase(read, accounts));
    CurveContextResult made = newCurveContext();
    Expected out;
    for (std::uint32_t i = 0; i < count; ++i) {
        PrivateKey key;
        EXPECT_FALSE(accountKey(made.context.get(), accounts, first + i, key.data()));
        WalletResult wallet = walletFromPrivateKey(key);
        // The newline goes before every entry but the first, so the text ends without one, just as
        // the stored files do.
        out.addresses += (i ? "\n" : "") + wallet.wallet.address;
        out.keys += (i ? "\n" : "") + wallet.wallet.privateKey;
    }
    return out;
}

// A copy of the program in a directory of its own, a working directory, a vault for the wallets and
// a folder for phrase files, none of them named with a word of the list.
class PhraseCommands : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and each path is built from ones
    // above it: root first, then the directories, then the program and the phrase file. Moving one
    // up would build it from a string that does not exist yet.
    TempDir root{"quillmere-e2e"};
    std::string appDir = root.file("app");
    std::string workDir = root.file("work");
    std::string vault = root.file("vault");
    std::string keys = root.file("keys");
    std::string program = appDir + "/quillmere";
    std::string developmentFile = keys + "/dev.txt";

    void SetUp() override {
        for (const std::string& directory : {appDir, workDir, vault, keys}) {
            fs::create_directory(directory);
        }
        // The program runs from a copy in an otherwise empty directory, so any file it leaves
        // beside itself shows in the listing.
        fs::copy_file(QUILLMERE_EXECUTABLE, program);
        // Written for the owner only, because the program refuses a phrase file that other users
        // can read.
        writePrivateText(developmentFile, kDevelopmentPhrase + "\n");
    }

    ChildResult run(const std::vector<std::string>& arguments) {
        return runProgram(program, arguments, workDir);
    }

    // A fatal line with this message, and nothing else.
    static void expectFatal(const ChildResult& result, int status, const std::string& message) {
        EXPECT_TRUE(result.exitedWith(status)) << result.status << result.err;
        EXPECT_EQ(result.out, "");
        // regex_match must cover the whole text and `.` does not match a newline, so this accepts
        // exactly one line.
        EXPECT_TRUE(std::regex_match(result.err, std::regex(kFatalStamp + ".*\n"))) << result.err;
        // Drops the 20 characters of the stamp. The min keeps substr from throwing on shorter
        // output, which then fails as an ordinary mismatch.
        EXPECT_EQ(result.err.substr(std::min<std::size_t>(20, result.err.size())), message + "\n");
    }

    // Covers both the program's own directory and the one it was started in, so a stray log or
    // temporary file in either is noticed.
    void expectNothingBesideTheProgram() {
        EXPECT_EQ(listDir(appDir), std::vector<std::string>{"quillmere"});
        EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
    }
};

// `accounts` is an inclusive range: 3 wallets from account 0 read "0 to 2".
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
    const Case cases[] = {{{}, 24}, {{"--words", "24"}, 24}, {{"--words", "12"}, 12}};
    int made = 0;
    for (const Case& c : cases) {
        // Each case needs a new name, since new-mnemonic refuses a file that already exists.
        std::string file = keys + "/fresh-" + std::to_string(++made) + ".txt";
        std::vector<std::string> arguments = {"new-mnemonic", file};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        ChildResult result = run(arguments);
        EXPECT_TRUE(result.exitedWith(0)) << result.status << result.err;
        // What it says is exactly this: where, and how many words.
        EXPECT_EQ(result.out,
                  std::to_string(c.words) + "-word recovery phrase written to " + file + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(modeOf(file), 0600u);
        std::string text = readText(file);
        // The file is one line of words with single spaces. Reading it back and comparing the
        // normalised phrase with the bytes further down also rules out capitals and stray spaces
        // at either end.
        ASSERT_TRUE(text.ends_with("\n"));
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        EXPECT_EQ(text.find("  "), std::string::npos);
        EXPECT_EQ(wordsOf(text).size(), c.words);
        RecoveryPhrase read{};
        ASSERT_FALSE(startSodium());
        Error error = readRecoveryPhrase(text, read);  // the words and their checksum
        EXPECT_FALSE(error) << error.message;
        EXPECT_EQ(std::string(read.view()) + "\n", text);
    }
    expectNothingBesideTheProgram();
}

TEST_F(PhraseCommands, NewMnemonicLeavesAnExistingFileAsItWas) {
    // The target already holds a phrase, the case where overwriting would cost the most: without
    // its phrase, a wallet may be lost for good.
    const std::string file = keys + "/dev.txt";
    const auto before = snapshot(keys);
    ChildResult result = run({"new-mnemonic", file});
    expectFatal(result, 1,
                "Failed to write the recovery phrase: " + file +
                    " already exists, and is left as it is; name a file that is not there yet");
    EXPECT_EQ(snapshot(keys), before);
    expectNothingSecret(result.err, kDevelopmentPhrase);

    // Another word count is a usage error, and nothing is made.
    result = run({"new-mnemonic", keys + "/new.txt", "--words", "15"});
    // A usage error exits with 2 and prints plain lines without the time stamp, so expectFatal
    // does not fit here.
    EXPECT_TRUE(result.exitedWith(2)) << result.status;
    EXPECT_EQ(
        result.err,
        "quillmere: --words must be 12 or 24, not \"15\"\nRun \"quillmere --help\" for usage.\n");
    EXPECT_EQ(snapshot(keys), before);
    expectNothingBesideTheProgram();
}

// ---- create --mnemonic
// ----------------------------------------------------------------------------

// The development phrase's accounts, the first batch and then the next from --first-index, through
// the store: the second backs the first up, line for line.
TEST_F(PhraseCommands, CreateStoresTheAccountsOfThePhrase) {
    ChildResult first = run({"create", "3", "--mnemonic", developmentFile, "--dir", vault});
    EXPECT_TRUE(first.exitedWith(0)) << first.status << first.err;
    EXPECT_EQ(first.out, storedText("3", "0 to 2", developmentFile, vault));
    EXPECT_EQ(first.err, "");
    // Literal values, because accountsOf shares its derivation code with the program: a mistake in
    // that code would change both sides alike and go unnoticed.
    EXPECT_EQ(readText(vault + "/addresses.txt"),
              "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266\n"
              "0x70997970C51812dc3A010C7d01b50e0d17dc79C8\n"
              "0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC");
    EXPECT_EQ(readText(vault + "/privateKeys.txt"),
              "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80\n"
              "59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d\n"
              "5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a");
    EXPECT_EQ(modeOf(vault + "/privateKeys.txt"), 0600u);
    // Taken now because the next run replaces these files, and the backups are compared with this
    // content.
    const auto firstBatch = snapshot(vault);

    ChildResult next = run(
        {"create", "2000", "--dir", vault, "--first-index", "3", "--mnemonic", developmentFile});
    EXPECT_TRUE(next.exitedWith(0)) << next.status << next.err;
    EXPECT_EQ(next.out, storedText("2000", "3 to 2002", developmentFile, vault));
    Expected expected = accountsOf(kDevelopmentPhrase, 3, 2000);
    EXPECT_EQ(readText(vault + "/addresses.txt"), expected.addresses);
    EXPECT_EQ(readText(vault + "/privateKeys.txt"), expected.keys);
    // The stored file has no newline at its end, while the backup closes the batch with one, hence
    // the added "\n".
    EXPECT_EQ(readText(vault + "/privateKeys.txt-backup.txt"),
              firstBatch.at("privateKeys.txt") + "\n");
    EXPECT_EQ(readText(vault + "/addresses.txt-backup.txt"), firstBatch.at("addresses.txt") + "\n");
    expectNothingBesideTheProgram();

    // The newline keeps the last key of the first batch and the first key of the second on
    // separate lines; joined, they would be searched for as one long string that matches nothing.
    std::string allKeys = firstBatch.at("privateKeys.txt") + "\n" + expected.keys;
    for (const ChildResult* result : {&first, &next}) {
        expectNothingSecret(result->out, kDevelopmentPhrase, allKeys);
        expectNothingSecret(result->err, kDevelopmentPhrase, allKeys);
    }
}

// A phrase that cannot be used is refused before a key is made, with nothing changed, by a message
// that names the file and a word's position, never a word.
TEST_F(PhraseCommands, CreateRefusesAPhraseItCannotUseAndChangesNothing) {
    // The vault starts with one valid wallet, its address derived from its key, so a refused
    // command has something it could damage.
    writeText(vault + "/addresses.txt",
              walletFromPrivateKeyText(std::string(64, '1')).wallet.address);
    writePrivateText(vault + "/privateKeys.txt", std::string(64, '1'));
    const auto before = snapshot(vault);
    const std::string file = keys + "/phrase.txt";
    // Cutting at the last space drops the twelfth word.
    const std::string eleven = kOtherPhrase.substr(0, kOtherPhrase.rfind(' '));
    struct Case {
        const char* name;
        std::string content;  // written owner-only, unless `make` makes something else
        std::function<void()> make;
        std::string message;  // after "Failed to read the recovery phrase: "
    };
    // Swapping the last two words leaves twelve words of the list, so only the checksum can catch
    // it. Word positions count from 1, which makes "wiener" word 10. The pipe has no writer, so an
    // ordinary blocking open would wait on it for ever; the command must refuse it without
    // hanging.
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
             // Sets the mode to exactly 0644, so the refusal does not depend on the umask the test
             // runs under.
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
         },
         file + " can be read by other users; run: chmod 600 " + file},
        {"a pipe", "", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "open " + file + ": not a regular file"},
        {"no file", "", [] {}, "open " + file + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left: mkfifo fails on an existing path, the 0644 mode would
        // carry over to the next file, and the last case needs the file to be absent.
        fs::remove(file);
        // An empty std::function, made from nullptr, tests false and selects the plain owner-only
        // file. The case without a file passes an empty lambda instead, so nothing is written.
        if (c.make) {
            c.make();
        } else {
            writePrivateText(file, c.content);
        }
        ChildResult result = run({"create", "5", "--mnemonic", file, "--dir", vault});
        expectFatal(result, 1, "Failed to read the recovery phrase: " + c.message);
        EXPECT_EQ(snapshot(vault), before);
        expectNothingBesideTheProgram();
        // "wiener" is added because kOtherPhrase does not contain it: a mistyped word gives away
        // nearly as much as the right one, so it must not be quoted either.
        expectNothingSecret(result.err, kOtherPhrase + " wiener yellow");
    }
}

TEST_F(PhraseCommands, UsageErrorsOfThePhraseOptionsChangeNothing) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The last account is 2^31 - 1. From 2147483000 a count of 1000 would end on 2147483999, past
    // it; 648 is the most that fits.
    const Case cases[] = {
        {{"create", "3", "--dir", vault, "--first-index", "4"},
         "--first-index needs --mnemonic FILE"},
        {{"create", "1000", "--dir", vault, "--mnemonic", developmentFile, "--first-index",
          "2147483000"},
         "--first-index 2147483000 and COUNT 1000 pass the last account, 2147483647"},
        {{"create", "3", "--dir", vault, "--mnemonic", developmentFile, "--first-index", "-1"},
         "--first-index must be a whole number from 0 to 2147483647 in digits only, not \"-1\""},
        {{"create", "3", "--dir", vault, "--mnemonic"}, "--mnemonic needs a file"},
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
        EXPECT_EQ(listDir(vault), std::vector<std::string>{});
        expectNothingBesideTheProgram();
    }
}

// The last account there is, and a batch that ends on it.
TEST_F(PhraseCommands, CreateReachesTheLastAccount) {
    // These two accounts end exactly on the limit. First index plus count is 2147483648, one more
    // than a signed 32-bit number holds, so a range check done in that type would overflow on this
    // valid request.
    ChildResult result = run({"create", "2", "--mnemonic", developmentFile, "--first-index",
                              "2147483646", "--dir", vault});
    EXPECT_TRUE(result.exitedWith(0)) << result.err;
    EXPECT_EQ(result.out, storedText("2", "2147483646 to 2147483647", developmentFile, vault));
    EXPECT_EQ(readText(vault + "/privateKeys.txt"),
              accountsOf(kDevelopmentPhrase, 2147483646, 2).keys);
}

// SIGTERM while the accounts are being written: the store undoes the batch as it undoes any.
TEST_F(PhraseCommands, AnInterruptedPhraseBatchIsUndone) {
    writeText(vault + "/addresses.txt",
              walletFromPrivateKeyText(std::string(64, '1')).wallet.address);
    writePrivateText(vault + "/privateKeys.txt", std::string(64, '1'));
    const auto before = snapshot(vault);
    // Forked by hand because run returns only when the program has ended, and here the signal must
    // arrive while it is working.
    pid_t child = fork();
    if (child == 0) {
        // A session of its own detaches the child from the terminal and its signals, so the
        // SIGTERM below is the one it gets from this test.
        setsid();
        int none = open("/dev/null", O_RDWR);
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(none, stream);
        // An ignored signal stays ignored across exec, so the default is restored in case the test
        // runner was started with SIGTERM ignored.
        signal(SIGTERM, SIG_DFL);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // test process. Either code here then fails the WIFSIGNALED check below.
        if (chdir(workDir.c_str()) != 0) _exit(125);
        // Two million accounts keep the program writing long enough for the signal to land in the
        // middle.
        execProgram(program, {"quillmere", "create", "2000000", "--mnemonic", developmentFile,
                              "--dir", vault});
        _exit(127);
    }
    // True once two temporary files hold data, so that both the addresses and the keys are partly
    // written when the signal is sent.
    auto writing = [&] {
        int growing = 0;
        for (const std::string& name : listDir(vault)) {
            if (name.find(".tmp-") != std::string::npos && !readText(vault + "/" + name).empty()) {
                ++growing;
            }
        }
        return growing == 2;
    };
    // Polls instead of sleeping for a fixed time, as key derivation speed differs between
    // machines; the limit keeps a program that never starts writing from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked again after the loop, which also ends on the deadline. It fails too if the batch
    // finished in the meantime.
    EXPECT_TRUE(writing());
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // The program must die of the signal itself, not exit with a code, so that whoever started it
    // sees an interruption. Together with the snapshot below this means it undoes the batch first
    // and ends by SIGTERM afterwards.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(snapshot(vault), before);
}

// ---- check --mnemonic
// -----------------------------------------------------------------------------

TEST_F(PhraseCommands, CheckProvesEachKeyIsItsAccount) {
    // Starting at account 10 keeps line numbers and account numbers apart, so mixing them up
    // shows.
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
    // The stored accounts are 10 to 14. Without --first-index the check expects 0 to 4, which
    // share none of them, so every line is a fault. With no phrase at all the same files pass,
    // because each address still matches its key.
    const Case cases[] = {
        {"the right phrase and first account",
         {"--mnemonic", developmentFile, "--first-index", "10"},
         0,
         "addresses.txt / privateKeys.txt: 5 wallets, every address matches its key, accounts 10 "
         "to 14 of the recovery phrase\nbackups: none\n"},
        {"another phrase", {"--mnemonic", otherFile, "--first-index", "10"}, 1, notAccounts(10)},
        {"a wrong first account", {"--mnemonic", developmentFile}, 1, notAccounts(0)},
        {"without a phrase",
         {},
         0,
         "addresses.txt / privateKeys.txt: 5 wallets, every address matches its key\nbackups: "
         "none\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory comes first and the options after it, so the case without options is a
        // plain check.
        std::vector<std::string> arguments = {"check", vault};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ChildResult result = run(arguments);
        EXPECT_TRUE(result.exitedWith(c.status)) << result.status << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        expectNothingSecret(result.out, kDevelopmentPhrase + " " + kOtherPhrase, keyText);
    }

    // A phrase that cannot be read: the check cannot be carried out, status 2.
    fs::permissions(otherFile, fs::perms::others_read, fs::perm_options::add);
    ChildResult unreadable = run({"check", vault, "--mnemonic", otherFile});
    // Status 2 tells a script that nothing was checked, apart from status 1 above, which means the
    // check ran and found faults.
    expectFatal(unreadable, 2,
                "Failed to read the recovery phrase: " + otherFile +
                    " can be read by other users; run: chmod 600 " + otherFile);
    EXPECT_EQ(snapshot(vault), before);
    expectNothingBesideTheProgram();
}

}  // namespace
