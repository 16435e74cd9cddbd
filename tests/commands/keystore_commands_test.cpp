// The keystore commands run as a script runs them: create --keystore (random keys and a phrase's
// accounts), check --keystore of our files, of other tools' files and of hostile ones, recover DIR,
// the refusals, the password typed at the terminal; and, where node with ethers and Foundry's cast
// is at hand, our files opened by them.
#include "keystore_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "background.h"
#include "foreign_keystores.h"
#include "pty.h"
#include "support.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;

const std::string kPassword = "batch password";

class KeystoreCommands : public ::testing::Test {
protected:
    TempDir root{"quillmere-keystore"};
    std::string dir = root.file("keystores");
    std::string passwordFile = root.file("password.txt");

    void SetUp() override {
        fs::create_directory(dir);
        writePrivateText(passwordFile, kPassword + "\n");
    }

    ChildResult run(const std::vector<std::string>& arguments) {
        return runProgram(QUILLMERE_EXECUTABLE, arguments, root.path);
    }

    ChildResult createLight(int count) {
        return run({"create", std::to_string(count), "--keystore", dir, "--password-file",
                    passwordFile, "--kdf", "light"});
    }
};

TEST_F(KeystoreCommands, CreateStoresABatchThatCheckProves) {
    ChildResult made = createLight(12);
    ASSERT_TRUE(made.exitedWith(0)) << made.err;
    EXPECT_EQ(made.out, "12 keystores stored in " + dir +
                            " (scrypt n=4096, one key derivation for the batch)\n");
    EXPECT_EQ(made.err, "");
    std::vector<std::string> names = listDir(dir);
    ASSERT_EQ(names.size(), 12u);
    for (const std::string& name : names) {
        EXPECT_TRUE(name.starts_with("UTC--")) << name;
        EXPECT_EQ(modeOf(dir + "/" + name) & 0777, 0600u);
    }
    // No key in the clear anywhere: no pair beside the program, nothing in the working directory.
    for (const std::string& name : listDir(root.path)) {
        EXPECT_TRUE(name == "keystores" || name == "password.txt") << name;
    }
    ChildResult checked = run({"check", "--keystore", dir, "--password-file", passwordFile});
    EXPECT_TRUE(checked.exitedWith(0)) << checked.out << checked.err;
    EXPECT_EQ(checked.out,
              "12 keystores proven in " + dir + " (scrypt n=4096, 1 key derivation)\n");
    // One file alone, too.
    checked = run({"check", "--keystore", dir + "/" + names[3], "--password-file", passwordFile});
    EXPECT_TRUE(checked.exitedWith(0)) << checked.out << checked.err;
}

// A phrase's accounts 0 to 2 of the development phrase, whose addresses every tool agrees on.
TEST_F(KeystoreCommands, CreateWithAPhraseSealsItsAccounts) {
    std::string phrase = root.file("phrase.txt");
    writePrivateText(phrase, "test test test test test test test test test test test junk\n");
    ChildResult made = run({"create", "3", "--keystore", dir, "--mnemonic", phrase,
                            "--password-file", passwordFile, "--kdf", "light"});
    ASSERT_TRUE(made.exitedWith(0)) << made.err;
    std::vector<std::string> addresses;
    for (const std::string& name : listDir(dir)) addresses.push_back(name.substr(name.size() - 40));
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"3c44cdddb6a900fa2b585dd299e03d12fa4293bc",
                                                   "70997970c51812dc3a010c7d01b50e0d17dc79c8",
                                                   "f39fd6e51aad88f6f4ce6ab8827279cfffb92266"}));
    ChildResult checked = run({"check", "--keystore", dir, "--password-file", passwordFile});
    EXPECT_TRUE(checked.exitedWith(0)) << checked.out;
}

// A vanity search's wallets sealed as keystores: each address matches, and the line says what the
// search did.
TEST_F(KeystoreCommands, CreateWithAPrefixSealsTheWalletsFound) {
    ChildResult made = run({"create", "2", "--keystore", dir, "--prefix", "0xc0", "--password-file",
                            passwordFile, "--kdf", "light"});
    ASSERT_TRUE(made.exitedWith(0)) << made.err;
    EXPECT_TRUE(made.out.starts_with("2 keystores matching 0xc0... stored in " + dir +
                                     " (scrypt n=4096, one key derivation for the batch; "))
        << made.out;
    std::vector<std::string> names = listDir(dir);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) EXPECT_EQ(name.substr(name.size() - 40, 2), "c0");
    ChildResult checked = run({"check", "--keystore", dir, "--password-file", passwordFile});
    EXPECT_TRUE(checked.exitedWith(0)) << checked.out;
}

// Each refusal is said and leaves the folder empty; the status says whether it was the usage.
TEST_F(KeystoreCommands, RefusalsWriteNothing) {
    std::string empty = root.file("empty.txt");
    writePrivateText(empty, "\n");
    std::string open = root.file("open.txt");
    writeText(open, kPassword + "\n");
    chmod(open.c_str(), 0644);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {{"create", "2", "--keystore", dir, "--dir", dir, "--password-file", passwordFile},
         2,
         "--keystore and --dir cannot go together"},
        {{"create", "2", "--keystore", dir}, 2, "--keystore needs the password"},
        {{"create", "2", "--keystore", dir, "--password-file", passwordFile, "--kdf", "medium"},
         2,
         "--kdf must be standard or light, not \"medium\""},
        {{"create", "2", "--keystore", dir, "--password-file", empty}, 2, "an empty password"},
        {{"create", "2", "--keystore", dir, "--password-file", open},
         1,
         "can be read by other users"},
        {{"create", "2", "--keystore", dir, "--password"}, 1, "standard input is none"},
        {{"create", "2", "--keystore", dir + "/missing", "--password-file", passwordFile},
         1,
         "no such directory"},
        {{"create", "2", "--password-file", passwordFile}, 2, "need --keystore"},
        {{"create", "2", "--keystore", dir, "--password-file", passwordFile, "--password"},
         2,
         "give one of them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ChildResult result = run(c.arguments);
        EXPECT_TRUE(result.exitedWith(c.status)) << result.status << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(listDir(dir), std::vector<std::string>{});
    }
}

// A wrong password opens none; a flipped byte of one file's ciphertext names that file alone; a
// name whose address is not the file's is a fault even without a password; a file that is no
// keystore is named and passed over; a path that is not there cannot be read.
TEST_F(KeystoreCommands, CheckNamesEachFaultAndGivesItsStatus) {
    ASSERT_TRUE(createLight(4).exitedWith(0));
    std::string wrong = root.file("wrong.txt");
    writePrivateText(wrong, "not the password\n");
    ChildResult result = run({"check", "--keystore", dir, "--password-file", wrong});
    EXPECT_TRUE(result.exitedWith(1));
    EXPECT_NE(result.out.find("the password opens none of the 4 keystores in " + dir),
              std::string::npos)
        << result.out;

    std::vector<std::string> names = listDir(dir);
    std::string flipped = dir + "/" + names[1];
    std::string text = readText(flipped);
    std::size_t at = text.find("\"ciphertext\":\"") + 20;
    text[at] = text[at] == 'a' ? 'b' : 'a';
    writePrivateText(flipped, text);
    writeText(dir + "/notes.txt", "my notes\n");
    result = run({"check", "--keystore", dir, "--password-file", passwordFile});
    EXPECT_TRUE(result.exitedWith(1));
    EXPECT_NE(result.out.find(names[1] + ": the password does not open it"), std::string::npos)
        << result.out;
    for (std::size_t i : {0, 2, 3}) EXPECT_EQ(result.out.find(names[i]), std::string::npos);
    EXPECT_NE(result.out.find("notes.txt: no keystore"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("1 of 4 keystores in " + dir + " failed the check"),
              std::string::npos);

    // Restored, and one file given another account's name.
    writePrivateText(flipped, readText(dir + "/" + names[0]));
    fs::remove(dir + "/" + names[0]);
    fs::remove(dir + "/notes.txt");
    std::string renamed = names[2].substr(0, names[2].size() - 40) + std::string(40, 'e');
    fs::rename(dir + "/" + names[2], dir + "/" + renamed);
    result = run({"check", "--keystore", dir});
    EXPECT_TRUE(result.exitedWith(1));
    EXPECT_NE(result.out.find(renamed + ": its name's address differs"), std::string::npos)
        << result.out;

    result = run({"check", "--keystore", root.file("nowhere")});
    EXPECT_TRUE(result.exitedWith(2)) << result.err;
}

// What is no plain file in a folder is passed over unsaid, whether the listing says so (a pipe, a
// folder, a dangling link) or the name became one after the listing (the file-call seam swaps a
// keystore for a pipe as it is opened): never waited on, never named as a fault. A link to a
// keystore is read as the keystore.
TEST_F(KeystoreCommands, CheckPassesOverWhatIsNoPlainFile) {
    ASSERT_TRUE(createLight(3).exitedWith(0));
    std::vector<std::string> names = listDir(dir);
    ASSERT_EQ(mkfifo((dir + "/a pipe").c_str(), 0600), 0);
    fs::create_directory(dir + "/a folder");
    fs::create_symlink(root.file("nowhere"), dir + "/a dangling link");
    fs::create_symlink(dir + "/" + names[0], dir + "/a link");

    static std::string swapped;
    static std::string aside;
    swapped = dir + "/" + names[1];
    aside = root.file("aside");
    auto swap = [](platform::testing::FileCall call, const std::string& path) -> Error {
        if (call == platform::testing::FileCall::Open && path == swapped) {
            fs::rename(swapped, aside);
            if (mkfifo(swapped.c_str(), 0600) != 0) return makeError("mkfifo failed");
        }
        return noError();
    };
    auto previous = platform::testing::replaceFileCallHook(swap);
    ::testing::internal::CaptureStdout();
    int status = runKeystoreCheck(dir, PasswordSource{passwordFile, false});
    std::string out = ::testing::internal::GetCapturedStdout();
    platform::testing::replaceFileCallHook(previous);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("3 keystores proven in " + dir), std::string::npos) << out;
    for (std::string_view said : {"pipe", "folder", "dangling", names[1].c_str()}) {
        EXPECT_EQ(out.find(said), std::string::npos) << said << "\n" << out;
    }
}

// The definition's examples and files of ethers and cast pass the check with their passwords.
TEST_F(KeystoreCommands, CheckProvesOtherToolsFiles) {
    std::vector<fixtures::ForeignKeystore> files(std::begin(fixtures::kForeignKeystores),
                                                 std::end(fixtures::kForeignKeystores));
    for (std::string_view text : {fixtures::kDefinitionPbkdf2, fixtures::kDefinitionScrypt}) {
        files.push_back({"the definition", "testpassword", text,
                         "008aeeda4d805471df9b2a5b0f38a0c3bcba786b", ""});
    }
    for (const fixtures::ForeignKeystore& file : files) {
        SCOPED_TRACE(std::string(file.tool) + " " + std::string(file.address));
        std::string path = root.file("foreign.json");
        writePrivateText(path, std::string(file.text));
        std::string password = root.file("foreign-password.txt");
        writePrivateText(password, std::string(file.password) + "\n");
        ChildResult result = run({"check", "--keystore", path, "--password-file", password});
        EXPECT_TRUE(result.exitedWith(0)) << result.out << result.err;
        EXPECT_NE(result.out.find("1 keystores proven"), std::string::npos) << result.out;
    }
}

// What a stopped batch left (a temporary file, no mark) is undone by recover, and nothing of ours
// stays in the folder.
TEST_F(KeystoreCommands, RecoverUndoesWhatAStoppedBatchLeft) {
    ASSERT_TRUE(createLight(2).exitedWith(0));
    std::vector<std::string> before = listDir(dir);
    writePrivateText(
        dir + "/.UTC--2026-01-01T00-00-00.000000000Z--" + std::string(40, 'a') + ".quillmere-new",
        "{\"version\":3");
    ChildResult result = run({"recover", dir});
    EXPECT_TRUE(result.exitedWith(0)) << result.err;
    EXPECT_EQ(result.out, "undid the batch a stopped run left in " + dir +
                              ": 1 unfinished keystores removed\n");
    EXPECT_EQ(listDir(dir), before);
}

// Ctrl+C, SIGTERM or SIGHUP while the files are written ends the program by that signal, and the
// folder is as it was.
TEST_F(KeystoreCommands, AnInterruptLeavesTheFolderAsItWas) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        writeText(dir + "/kept", "other tool's file");
        TempDir scratch;
        Background batch;
        startProgram(batch, QUILLMERE_EXECUTABLE,
                     {"create", "100000", "--keystore", dir, "--password-file", passwordFile,
                      "--kdf", "light"},
                     root.path, scratch.path);
        // Once the first files are being written.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (listDir(dir).size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(batch.pid, signal);
        int status = batch.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(listDir(dir), std::vector<std::string>{"kept"});
        fs::remove(dir + "/kept");
    }
}

// Two copies in one folder take turns: both batches whole, nothing else there.
TEST_F(KeystoreCommands, TwoCopiesTakeTurns) {
    ChildResult first, second;
    std::thread other([&] { second = createLight(60); });
    first = createLight(60);
    other.join();
    EXPECT_TRUE(first.exitedWith(0)) << first.err;
    EXPECT_TRUE(second.exitedWith(0)) << second.err;
    std::vector<std::string> names = listDir(dir);
    EXPECT_EQ(names.size(), 120u);
    for (const std::string& name : names) EXPECT_TRUE(name.starts_with("UTC--")) << name;
}

// The password typed twice at the terminal, never shown; two that differ write nothing.
TEST_F(KeystoreCommands, ThePasswordTypedAtTheTerminalIsAskedTwice) {
    for (bool same : {false, true}) {
        SCOPED_TRACE(same);
        PtySession session =
            startInPty({QUILLMERE_EXECUTABLE,
                        root.path,
                        {{"TERM", "xterm"}},
                        022,
                        false,
                        {"create", "2", "--keystore", dir, "--password", "--kdf", "light"}});
        ASSERT_TRUE(session.readUntil("Password: ")) << session.takeRest();
        ASSERT_TRUE(session.waitForHiddenInput());
        session.send("typed secret\r");
        ASSERT_TRUE(session.readUntil("Password again: ")) << session.takeRest();
        ASSERT_TRUE(session.waitForHiddenInput());
        session.send(same ? "typed secret\r" : "typed secreT\r");
        ASSERT_TRUE(session.finish());
        EXPECT_TRUE(session.exitedWith(same ? 0 : 1)) << session.output;
        EXPECT_EQ(session.output.find("typed secret"), std::string::npos);
        EXPECT_EQ(listDir(dir).size(), same ? 2u : 0u);
    }
    std::string typed = root.file("typed.txt");
    writePrivateText(typed, "typed secret\n");
    EXPECT_TRUE(run({"check", "--keystore", dir, "--password-file", typed}).exitedWith(0));
}

// Our files open in ethers 6 and in Foundry's cast to the address in their names. Runs where node
// finds ethers and cast is installed beside it in QUILLMERE_KEYSTORE_NPM (default
// /tmp/keystore-npm, made with `npm install ethers@6 @foundry-rs/cast-linux-amd64`); skipped
// elsewhere.
TEST_F(KeystoreCommands, OurFilesOpenInEthersAndCast) {
#ifdef QUILLMERE_TEST_EMULATOR
    GTEST_SKIP() << "node is this machine's program, not the target's";
#endif
    const char* given = std::getenv("QUILLMERE_KEYSTORE_NPM");
    std::string npm = given ? given : "/tmp/keystore-npm";
    std::string cast = npm + "/node_modules/@foundry-rs/cast-linux-amd64/bin/cast";
    if (!exists(npm + "/node_modules/ethers/package.json") || !exists(cast) ||
        std::system("node --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node, ethers or cast not found in " << npm;
    }
    ASSERT_TRUE(createLight(3).exitedWith(0));
    std::string script = npm + "/quillmere-open-keystores.mjs";
    writeText(script,
              "import { decryptKeystoreJson } from 'ethers';\n"
              "import { readFileSync } from 'fs';\n"
              "const [password, ...files] = process.argv.slice(2);\n"
              "for (const f of files) {\n"
              "  const a = await decryptKeystoreJson(readFileSync(f, 'utf8'), password);\n"
              "  console.log(a.address.toLowerCase().slice(2));\n"
              "}\n");
    std::vector<std::string> names = listDir(dir);
    std::vector<std::string> arguments = {script, kPassword};
    for (const std::string& name : names) arguments.push_back(dir + "/" + name);
    ChildResult ethers = runProgram("/usr/bin/env", [&] {
        std::vector<std::string> all = {"node"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }());
    ASSERT_TRUE(ethers.exitedWith(0)) << ethers.err;
    std::string expected;
    for (const std::string& name : names) expected += name.substr(name.size() - 40) + "\n";
    EXPECT_EQ(ethers.out, expected);
    for (const std::string& name : names) {
        ChildResult opened = runProgram(
            cast, {"wallet", "address", "--keystore", dir + "/" + name, "--password", kPassword});
        ASSERT_TRUE(opened.exitedWith(0)) << opened.err;
        std::string lower;
        for (char c : opened.out) lower += static_cast<char>(std::tolower(c));
        EXPECT_EQ(lower, "0x" + name.substr(name.size() - 40) + "\n");
    }
}

}  // namespace
