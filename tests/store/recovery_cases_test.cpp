// Recovery after a crash and then a few ordinary steps, each case exactly as a user types it in a
// shell, with the real program killed by strace at the N-th call of a system call. Whatever the
// program refuses, its message is followed literally; in the end the store is settled (check
// agrees), no key that was on the disk is lost, and no other copy's files changed.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "support.h"
#include "way_out.h"

namespace {

namespace fs = std::filesystem;

bool haveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Runs `script` with bash in `cwd`: $Q is the program, and crash_at SYSCALL N CMD... runs CMD
// killed just before its N-th call of SYSCALL; extra strace options go in $FS (the file system's
// refusals, say).
ChildResult shell(const std::string& script, const std::string& cwd) {
    std::string prelude = "set -e\nQ=" + std::string(QUILLMERE_EXECUTABLE) +
                          "\ncrash_at() { local call=$1 n=$2; shift 2; strace -f -o /dev/null $FS "
                          "-e inject=$call:signal=KILL:when=$n \"$@\" >/dev/null 2>&1 || true; }\n";
    return runProgram("/bin/bash", {"-c", prelude + script}, cwd);
}

// Every private key in every file under `root` (lines of 64 hexadecimal digits), but those of a
// stopped batch's new file, which no run ever reported stored: an undo takes them away.
std::set<std::string> keysUnder(const std::string& root) {
    std::set<std::string> keys;
    static const std::regex key("^[0-9a-f]{64}$");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "quillmere" ||
            name.find(".tmp-") != std::string::npos) {
            continue;
        }
        for (const std::string& line : lines(readText(entry.path().string()))) {
            if (std::regex_match(line, key)) keys.insert(line);
        }
    }
    return keys;
}

struct Case {
    const char* name;
    std::string setup;  // the crash and what the user did then, in a shell, from an empty folder
    std::string copy;   // where the user goes on ("." or a copy of the folder)
    std::string next;   // what the user types next, in `copy`
    std::string store;  // the store to check there, as `quillmere check` takes it (empty: none)
    // Folders that no command of the copy may change (another copy's).
    std::vector<std::string> untouched = {};
    // What the program said to the first command: it must hold this.
    std::string said = "";
};

class RecoveryCases : public ::testing::TestWithParam<Case> {};

TEST_P(RecoveryCases, FollowedLiterallyEndSettledWithEveryKey) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    const Case& c = GetParam();
    TempDir root("quillmere-cases");
    ChildResult made = shell(c.setup, root.path);
    ASSERT_TRUE(made.exitedWith(0)) << made.err;
    std::string copy = root.path + "/" + c.copy;
    std::set<std::string> keys = keysUnder(copy);
    std::map<std::string, std::map<std::string, std::string>> others;
    for (const std::string& other : c.untouched) others[other] = snapshot(root.path + "/" + other);

    TempDir mine("quillmere-mine");
    User user;
    user.program = fs::exists(copy + "/app/quillmere") ? copy + "/app/quillmere"
                                                       : std::string(QUILLMERE_EXECUTABLE);
    user.workDir = copy;
    user.mine = mine.path;
    // The user types `quillmere` for the copy's own program.
    ChildResult first = runProgram(
        "/bin/bash", {"-c", "quillmere() { " + user.program + " \"$@\"; }\n" + c.next}, copy);
    if (!c.said.empty()) {
        EXPECT_NE((first.out + first.err).find(c.said), std::string::npos)
            << first.out << first.err;
    }
    std::string refusal = first.exitedWith(0) ? "" : first.err;
    for (int step = 0; !refusal.empty(); ++step) {
        ASSERT_LT(step, 5) << "not settled after five steps: " << refusal;
        FollowResult followed = followWayOut(refusal, user);
        ASSERT_TRUE(followed.understood) << "no way out a user could take: " << refusal;
        refusal = followed.refusal;
        if (refusal.empty()) {
            // The way out taken, the command that failed is typed again.
            ChildResult again =
                runProgram("/bin/bash",
                           {"-c", "quillmere() { " + user.program + " \"$@\"; }\n" + c.next}, copy);
            refusal = again.exitedWith(0) ? "" : again.err;
        }
    }
    std::string trace;
    for (const std::string& step : user.steps) trace += "\n  " + step;
    std::vector<std::string> checkArguments = {"check"};
    if (!c.store.empty()) checkArguments.push_back(c.store);
    ChildResult check = runProgram(user.program, checkArguments, copy);
    EXPECT_TRUE(check.exitedWith(0)) << check.out << check.err << trace;
    std::set<std::string> kept = keysUnder(copy);
    for (const std::string& key : keysUnder(mine.path)) kept.insert(key);
    for (const std::string& key : keys) {
        EXPECT_TRUE(kept.count(key)) << "lost: " << key.substr(0, 8) << trace;
    }
    for (const auto& [other, before] : others) {
        EXPECT_EQ(snapshot(root.path + "/" + other), before) << other << " changed" << trace;
    }
}

// Two batches into d, then a crash of the third at `call` number `n`.
std::string crashedThird(const std::string& call, int n, const std::string& d = "d") {
    return "mkdir -p " + d + "\n$Q create 4 --dir " + d + " >/dev/null\n$Q create 4 --dir " + d +
           " >/dev/null\ncrash_at " + call + " " + std::to_string(n) + " $Q create 4 --dir " + d +
           "\n";
}

const Case kCases[] = {
    // 1. Without --dir the record names the backups in the working directory by their full path:
    // a copy's recovery must leave the original's backups alone.
    {"ARecoveredCopyLeavesTheOriginalsBackups",
     "mkdir -p T/app && cp $Q T/app/ && cd T && ./app/quillmere create 4 >/dev/null && "
     "./app/quillmere create 4 >/dev/null\n"
     "crash_at rename 4 ./app/quillmere create 3\n"
     "cd .. && cp -a T T2 && cd T && ./app/quillmere create 2 >/dev/null\n",
     "T2",
     "quillmere recover",
     "",
     {"T"},
     "undid the batch"},
    // 2. New addresses deleted with the leftovers before the first rename: one recover finishes,
    // also where the file system can neither swap nor link, and for a first batch of addresses.
    {"RecoverRemakesTheAddressesBeforeTheKeysMove",
     crashedThird("renameat2", 1, ".") + "rm ./addresses.txt.tmp-*\n",
     ".",
     "quillmere recover .",
     ".",
     {},
     "finished the batch"},
    {"RecoverRemakesTheAddressesWhereNothingSwapsOrLinks",
     "FS='-e inject=renameat2:error=EINVAL -e inject=link:error=EPERM'\n" +
         crashedThird("rename", 5, ".") + "rm ./addresses.txt.tmp-*\n",
     ".",
     "quillmere recover .",
     ".",
     {},
     "finished the batch"},
    {"RecoverRemakesTheAddressesOfAFirstAddressesFile",
     "$Q create 4 --dir . >/dev/null\nrm addresses.txt\n"
     "crash_at renameat2 1 $Q create 4 --dir .\nrm ./addresses.txt.tmp-*\n",
     ".",
     "quillmere recover .",
     ".",
     {},
     "finished the batch"},
    // 3. The backups moved to cold storage, or restored from a copy taken before the batch: the
    // way out sets the batch aside and the next batch pairs.
    {"BackupsInColdStorageSetAsideAndTheNextBatchPairs",
     crashedThird("renameat2", 2) + "mkdir cold && mv d/*-backup.txt cold/\n",
     ".",
     "quillmere create 4 --dir d",
     "d",
     {"cold"}},
    // The same in folders whose names end in a dot: both commands of the way out, read up to the
    // sentence's full stop or the next word, must still name the folder.
    {"BackupsInColdStorageSetAsideHere",
     crashedThird("renameat2", 2, ".") + "mkdir cold && mv ./*-backup.txt cold/\n",
     ".",
     "quillmere recover .",
     ".",
     {"cold"}},
    {"BackupsInColdStorageSetAsideInTheFolderAbove",
     crashedThird("renameat2", 2) + "mkdir d/sub cold && mv d/*-backup.txt cold/\n",
     "d/sub",
     "quillmere recover ..",
     "..",
     {"cold"}},
    {"BackupsInColdStorageSetAsideInAFolderEndingInADot",
     crashedThird("renameat2", 2, "wallets.") + "mkdir cold && mv wallets./*-backup.txt cold/\n",
     ".",
     "quillmere create 4 --dir wallets.",
     "wallets.",
     {"cold"}},
    // The check names the recover to run first, and the chmod advice its file: both in the same
    // folders.
    {"TheCheckNamesTheRecoverToRunHere",
     crashedThird("renameat2", 2, "."),
     ".",
     "quillmere check .",
     ".",
     {},
     "; then check again"},
    {"TheCheckNamesTheRecoverToRunInTheFolderAbove", crashedThird("renameat2", 2) + "mkdir d/sub\n",
     "d/sub", "quillmere check ..", ".."},
    {"TheCheckNamesTheRecoverToRunInAFolderEndingInADot", crashedThird("renameat2", 2, "wallets."),
     ".", "quillmere check wallets.", "wallets."},
    {"TheChmodAdviceHere",
     "$Q create 2 --dir . >/dev/null && chmod 644 privateKeys.txt\n",
     ".",
     "quillmere create 2 --dir .",
     ".",
     {},
     "run: chmod 600 "},
    {"TheChmodAdviceInTheFolderAbove",
     "mkdir sub && $Q create 2 --dir . >/dev/null && chmod 644 privateKeys.txt\n", "sub",
     "quillmere create 2 --dir ..", ".."},
    {"TheChmodAdviceInAFolderEndingInADot",
     "mkdir wallets. && $Q create 2 --dir wallets. >/dev/null && chmod 644 "
     "wallets./privateKeys.txt\n",
     ".", "quillmere create 2 --dir wallets.", "wallets."},
    // The record set aside by hand, as the advice once said: new keys beside old addresses are
    // no pair, and the next batch refuses to back them up as one.
    {"ARecordSetAsideByHandLeavesAPairTheNextBatchRefuses",
     crashedThird("renameat2", 2) + "mv d/.quillmere-commit d/quillmere-stopped-batch.txt\n",
     ".",
     "quillmere create 4 --dir d",
     "d",
     {},
     "so they no longer pair; move both"},
    // Found by the sequence tester (seed 31, sequence 25): privateKeys.txt moved away, a batch
    // stored without it, then put back over the newer keys: a pair of two batches of one size.
    {"APairPutBackFromTwoBatchesIsRefused",
     "mkdir -p d away\n$Q create 3 --dir d >/dev/null\nmv d/privateKeys.txt away/\n"
     "rm d/addresses.txt\n$Q create 3 --dir d >/dev/null\nmv away/privateKeys.txt d/\n",
     ".",
     "quillmere create 5 --dir d",
     "d",
     {},
     "so they no longer pair; move both"},
    {"BackupsRestoredFromBeforeTheBatchSetAsideAndTheNextBatchPairs",
     "mkdir -p d old\n$Q create 4 --dir d >/dev/null\n$Q create 4 --dir d >/dev/null\n"
     "cp -p d/*-backup.txt old/\ncrash_at renameat2 2 $Q create 4 --dir d\n"
     "cp -p old/*-backup.txt d/\n",
     ".", "quillmere recover d", "d"},
    // 4. An editor's final line feed on the new keys.
    {"AnEditorsFinalLineFeedOnTheNewKeysIsTheirs",
     crashedThird("renameat2", 2) + "sed -i '$a\\' d/privateKeys.txt\n",
     ".",
     "quillmere recover d",
     "d",
     {},
     "finished the batch"},
    // 5. The chmod advice, quoted: followed as typed in folders whose names a shell would split,
    // expand or choke on.
    {"TheChmodAdviceIsTypedAsItStandsWithSpaces",
     "mkdir 'my wallets' && $Q create 2 --dir 'my wallets' >/dev/null && chmod 644 'my "
     "wallets/privateKeys.txt'\n",
     ".",
     "quillmere create 2 --dir 'my wallets'",
     "my wallets",
     {},
     "chmod 600 'my wallets/"},
    {"TheChmodAdviceIsTypedAsItStandsWithQuotes",
     "mkdir \"it's \\\"q\\\"\" && $Q create 2 --dir \"it's \\\"q\\\"\" >/dev/null && chmod 644 "
     "\"it's \\\"q\\\"/privateKeys.txt\"\n",
     ".", "quillmere create 2 --dir \"it's \\\"q\\\"\"", "it's \"q\""},
    {"TheChmodAdviceIsTypedAsItStandsWithADollar",
     "mkdir '$HOME' && $Q create 2 --dir '$HOME' >/dev/null && chmod 644 '$HOME/privateKeys.txt'\n",
     ".",
     "quillmere create 2 --dir '$HOME'",
     "$HOME",
     {},
     "chmod 600 '$HOME/privateKeys.txt'"},
    {"TheChmodAdviceIsOneLineWithALineFeed",
     "mkdir $'a\\nb' && $Q create 2 --dir $'a\\nb' >/dev/null && chmod 644 "
     "$'a\\nb/privateKeys.txt'\n",
     ".",
     "quillmere create 2 --dir $'a\\nb'",
     "a\nb",
     {},
     "chmod 600 $'a\\x0ab/privateKeys.txt'"},
    // 6. A key file linked into a vault folder that is gone for good; a recover killed while
    // making the addresses again; addresses.txt made a second name of the keys' backup.
    {"AVaultGoneForGoodIsSetAside",
     "mkdir -p d vault\n$Q create 4 --dir d >/dev/null\nmv d/privateKeys.txt vault/\n"
     "ln -s \"$PWD/vault/privateKeys.txt\" d/privateKeys.txt\n$Q create 4 --dir d >/dev/null\n"
     "crash_at renameat2 2 $Q create 4 --dir d\nrm -rf vault\n",
     ".", "quillmere create 2 --dir d", "d"},
    {"ARecoverKilledWhileRemakingTheAddressesIsFinished",
     "mkdir d\n$Q create 4 --dir d >/dev/null\n$Q create 20000 --dir d >/dev/null\n"
     "crash_at renameat2 1 $Q create 20000 --dir d\nrm d/addresses.txt.tmp-*\n"
     "crash_at write 3 $Q recover d\ntest -e d/.quillmere-commit\n",
     ".",
     "quillmere recover d",
     "d",
     {},
     "finished the batch"},
    {"AddressesLinkedToTheKeysBackupLoseTheirOwnName",
     "mkdir d\n$Q create 4 --dir d >/dev/null\n$Q create 4 --dir d >/dev/null\n"
     "ln -f d/privateKeys.txt-backup.txt d/addresses.txt\n",
     ".",
     "quillmere create 4 --dir d",
     "d",
     {},
     "remove d/addresses.txt"},
};

INSTANTIATE_TEST_SUITE_P(Recovery, RecoveryCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A full standard output does not hide what was done: the batch settled, the phrase file written
// (which a second run would refuse to overwrite).
TEST(RecoveryMessages, AFullStandardOutputSaysWhatWasDoneAllTheSame) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    TempDir root("quillmere-cases");
    ChildResult done = shell(crashedThird("renameat2", 2) +
                                 "$Q recover d >/dev/full || true\n"
                                 "$Q new-mnemonic 'p f.txt' >/dev/full || true\n",
                             root.path);
    EXPECT_NE(done.err.find("could not write to standard output: No space left on device; what it "
                            "did to the store stands all the same"),
              std::string::npos)
        << done.err;
    EXPECT_NE(done.err.find("; the recovery phrase is written to 'p f.txt' all the same"),
              std::string::npos)
        << done.err;
    EXPECT_FALSE(exists(root.file("d/.quillmere-commit")));
    EXPECT_TRUE(exists(root.file("p f.txt")));
}

// A create after a kill finishes or undoes the stopped batch, and says which in one line on
// standard error; its own report stays on standard output.
TEST(RecoveryMessages, CreateSaysWhatItDidWithAStoppedBatch) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* call;
        int n;
        std::string said;
    };
    const Case cases[] = {
        {"renameat2", 1, "finished the batch a stopped run left in d: 4 wallets\n"},
        {"renameat2", 2, "finished the batch a stopped run left in d: 4 wallets\n"},
        {"fsync", 2, "undid the batch a stopped run left in d\n"},
        // A record that never counted: no batch began, and there is nothing to say.
        {"rename", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.n));
        TempDir root("quillmere-cases");
        ChildResult done = shell(
            crashedThird(c.call, c.n) + "$Q create 2 --dir d >out.txt 2>err.txt\n", root.path);
        EXPECT_TRUE(done.exitedWith(0)) << done.err;
        EXPECT_EQ(readText(root.file("err.txt")), c.said);
        EXPECT_EQ(readText(root.file("out.txt")),
                  "2 wallets stored in d: addresses.txt, privateKeys.txt\n");
    }
}

// A run killed after its batch was whole but before it said so leaves no record: recover has
// nothing to finish, and says what the pair holds.
TEST(RecoveryMessages, RecoverAfterACompleteButUnreportedBatchSaysWhatThePairHolds) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    TempDir root("quillmere-cases");
    ChildResult done = shell(
        "mkdir d e\n$Q create 4 --dir d >/dev/null\n"
        "strace -f -o writes -e trace=write $Q create 4 --dir d >/dev/null 2>&1 || true\n"
        "report=$(awk '/write\\(/ { n++ } /wallets stored in/ { print n; exit }' writes)\n"
        "crash_at write $report $Q create 5 --dir d\n"
        "test ! -e d/.quillmere-commit\n$Q recover d >out.txt 2>err.txt\n"
        "$Q recover e >>out.txt 2>>err.txt\n"
        "mkdir f && printf 'a\\nb' >f/addresses.txt && $Q recover f >>out.txt 2>>err.txt\n",
        root.path);
    EXPECT_TRUE(done.exitedWith(0)) << done.err;
    EXPECT_EQ(
        readText(root.file("out.txt")),
        "nothing to finish in d: the pair holds 5 wallets\n"
        "nothing to finish in e: there is no pair there\n"
        "nothing to finish in f: addresses.txt holds 2 lines, privateKeys.txt is not there\n");
    EXPECT_EQ(readText(root.file("err.txt")), "");
}

// Where what it needs may be gone for good, the way out has two commands, the plain one first,
// and neither is followed by words that are not its own.
TEST(RecoveryMessages, TheTwoWaysOutAreCommandsThePlainOneFirst) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    TempDir root("quillmere-cases");
    ChildResult done = shell(crashedThird("renameat2", 2) +
                                 "mkdir cold && mv d/*-backup.txt cold/\n$Q recover d || true\n",
                             root.path);
    EXPECT_NE(
        done.err.find(", is missing; put it back, then run: quillmere recover d. Should it be "
                      "gone for good, set the stopped batch aside: run: quillmere recover d "
                      "--set-aside\n"),
        std::string::npos)
        << done.err;
    EXPECT_EQ(done.err.find("from byte"), std::string::npos) << done.err;
}

}  // namespace

#endif
