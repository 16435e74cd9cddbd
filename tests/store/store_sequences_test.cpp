// A seeded random tester of the real program: sequences of batches (random and of a recovery
// phrase, with and without --dir), crashes at a random system call of a batch or of a recovery
// (killed by strace), and what a user does in between (the folder copied, to another disk too, and
// work going on in either copy; a backup restored from an older copy or cut; leftovers deleted; an
// editor's final line feed added or taken away; files moved away and back; permissions changed; a
// second copy of the program at once). Every refusal is followed literally, at most five steps.
// After every step:
//   - every key the program reported stored is still in that copy (or kept by the user), unless
//     the user's own act took it away;
//   - no other copy's files changed;
//   - a batch reported stored leaves a pair and backups that `quillmere check` proves;
//   - every refusal's advice, followed, reaches a store where the command succeeds.
// A failing sequence prints its seed, its number and the shell steps that reproduce it.
//
// Run by `make fuzz-store SEQUENCES=N SEED=S` (QUILLMERE_SEQUENCES, QUILLMERE_SEED, and
// QUILLMERE_SEQUENCE to run one sequence alone); not part of ctest.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "support.h"
#include "way_out.h"

namespace {

namespace fs = std::filesystem;

// The program under test: this build's, or QUILLMERE_PROGRAM (another build, to see what the tester
// finds there).
std::string programUnderTest() {
    const char* other = std::getenv("QUILLMERE_PROGRAM");
    return other && *other ? other : QUILLMERE_EXECUTABLE;
}

// What the sequences came across, for the closing line.
struct Tally {
    std::uint64_t steps = 0, crashes = 0, recordsLeft = 0, refusals = 0, followed = 0, setAside = 0;
};
Tally tally;

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

// One copy of the user's folder: the pair in `d` with its backups (create --dir d), or beside its
// own program in `app` with the backups in the folder itself (as the menu stores).
struct Copy {
    std::string path;
    bool besideProgram = false;
    std::set<std::string> reported;  // keys the program said it stored here
    std::string mine;                // where the user keeps what a message said to move away
    std::string program() const {
        return besideProgram ? path + "/app/quillmere" : programUnderTest();
    }
    std::string pairDirectory() const { return path + (besideProgram ? "/app" : "/d"); }
    std::string dirOption() const { return besideProgram ? "" : " --dir d"; }
    std::string recoverArgument() const { return besideProgram ? "" : " d"; }
    std::vector<std::string> checkArguments() const {
        if (besideProgram) return {"check"};
        return {"check", "d"};
    }
};

bool isKey(const std::string& line) {
    static const std::regex key("^[0-9a-f]{64}$");
    return line.size() == 64 && std::regex_match(line, key);
}

void addKeysUnder(const std::string& root, std::set<std::string>& keys) {
    if (!fs::exists(root)) return;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "quillmere") continue;
        for (const std::string& line : lines(readText(entry.path().string()))) {
            if (isKey(line)) keys.insert(line);
        }
    }
}

// The keys in a copy, and in what the user keeps (what messages said to move away, from any copy:
// a copy of the folder does not copy those).
std::set<std::string> keysOf(const Copy& copy, const std::vector<std::string>& mines) {
    std::set<std::string> keys;
    addKeysUnder(copy.path, keys);
    for (const std::string& mine : mines) addKeysUnder(mine, keys);
    return keys;
}

class Sequence {
public:
    Sequence(std::uint64_t seed, std::uint64_t number, const std::string& root,
             const std::string& otherDisk)
        : random_(seed * 1000003u + number), root_(root), otherDisk_(otherDisk) {}

    // Runs the sequence; gives the findings, each with the steps that led to it.
    std::vector<std::string> run(int steps);

private:
    std::mt19937_64 random_;
    std::string root_, otherDisk_;
    std::vector<Copy> copies_;
    std::vector<std::string> mines_;  // where the user keeps what messages said to move away
    std::string phrase_;
    std::vector<std::string> script_;  // what was done, as shell steps
    std::vector<std::string> findings_;
    int index_ = 0;  // the phrase's next account
    int copiesMade_ = 0;

    std::uint64_t pick(std::uint64_t below) { return random_() % below; }
    bool chance(int percent) { return pick(100) < static_cast<std::uint64_t>(percent); }

    ChildResult shell(const Copy& copy, const std::string& command, bool record = true) {
        if (record) script_.push_back("(cd " + copy.path + " && " + command + ")");
        std::string prelude =
            "Q=" + copy.program() +
            "\ncrash_at() { local call=$1 n=$2; shift 2; strace -f -o /dev/null "
            "-e inject=$call:signal=KILL:when=$n \"$@\" >/dev/null 2>&1 || true; }\n";
        return runProgram("/bin/bash", {"-c", prelude + command}, copy.path);
    }

    void finding(const std::string& what) {
        std::string text = what + "\n  steps:";
        for (const std::string& step : script_) text += "\n    " + step;
        findings_.push_back(text);
    }

    std::string batchCommand(const Copy& copy) {
        int count =
            chance(15) ? 1500 + static_cast<int>(pick(1500)) : 1 + static_cast<int>(pick(5));
        std::string command = "$Q create " + std::to_string(count) + copy.dirOption();
        if (!phrase_.empty() && chance(40)) {
            command += " --mnemonic " + phrase_ + " --first-index " + std::to_string(index_);
            index_ += count;
        }
        return command;
    }

    // A kill just before the N-th call of a system call that a store or a recovery makes, at a
    // count within the part of the run that stores (or recovers), most of the time.
    std::string crashWith(const std::string& command) {
        struct Call {
            const char* name;
            int first, last;
        };
        static const Call calls[] = {{"rename", 1, 5}, {"renameat2", 1, 2}, {"unlink", 1, 4},
                                     {"fsync", 1, 20}, {"write", 1, 12},    {"openat", 5, 30},
                                     {"fchmod", 1, 2}, {"link", 1, 1},      {"ftruncate", 1, 2},
                                     {"pread64", 1, 2}};
        const Call& call = calls[pick(std::size(calls))];
        int n = call.first + static_cast<int>(pick(call.last - call.first + 1));
        return "crash_at " + std::string(call.name) + " " + std::to_string(n) + " " + command;
    }

    // A program step: other copies must stay as they were, reported keys must stay.
    void programStep(Copy& copy, const std::string& command, bool followRefusal);
    void checkKeys(const Copy& copy, const std::string& after);
    // What a user does; `stopped`: with a stopped batch in the copy, the acts that bear on it.
    void userStep(Copy& copy, bool stopped);
    void makeCopy(const Copy& copy);
};

void Sequence::checkKeys(const Copy& copy, const std::string& after) {
    std::set<std::string> kept = keysOf(copy, mines_);
    for (const std::string& key : copy.reported) {
        if (!kept.count(key)) {
            finding("key " + key.substr(0, 8) + "... reported stored in " + copy.path +
                    " is gone after " + after);
            return;
        }
    }
}

void Sequence::programStep(Copy& copy, const std::string& command, bool followRefusal) {
    std::map<std::string, std::map<std::string, std::string>> others;
    for (const Copy& other : copies_) {
        if (other.path != copy.path) others[other.path] = snapshot(other.path);
    }
    ChildResult result = shell(copy, command);
    ++tally.steps;
    if (command.starts_with("crash_at")) {
        ++tally.crashes;
        std::string pair = copy.besideProgram ? copy.path + "/app" : copy.path + "/d";
        if (exists(pair + "/.quillmere-commit")) ++tally.recordsLeft;
    }
    bool stored = result.exitedWith(0) && result.out.find(" stored in ") != std::string::npos;
    if (!result.exitedWith(0) && followRefusal && result.exitedWith(1)) {
        User user;
        user.program = copy.program();
        user.workDir = copy.path;
        user.mine = copy.mine;
        std::string refusal = result.err;
        ++tally.refusals;
        for (int step = 0; !refusal.empty(); ++step) {
            if (step == 5) {
                finding("not settled after five steps; last refusal: " + refusal);
                break;
            }
            std::size_t seen = user.steps.size();
            FollowResult followed = followWayOut(refusal, user);
            for (std::size_t i = seen; i < user.steps.size(); ++i) {
                script_.push_back("# followed: " + user.steps[i]);
            }
            if (!followed.understood) {
                finding("no way out a user could take: " + refusal);
                break;
            }
            ++tally.followed;
            refusal = followed.refusal;
            if (refusal.empty()) {
                ChildResult again = shell(copy, command);
                stored = again.exitedWith(0) && again.out.find(" stored in ") != std::string::npos;
                refusal = again.exitedWith(0) ? "" : again.err;
                if (!again.exitedWith(0) && !again.exitedWith(1)) {
                    finding("status " + std::to_string(again.status) + ": " + again.err);
                    break;
                }
            }
        }
        if (user.setAside) ++tally.setAside;
    }
    for (const auto& [path, before] : others) {
        if (snapshot(path) != before) finding(path + " changed by a step in " + copy.path);
    }
    checkKeys(copy, command);
    if (stored) {
        ChildResult check = runProgram(copy.program(), copy.checkArguments(), copy.path);
        if (!check.exitedWith(0)) {
            finding("a batch reported stored, but check says: " + check.out + check.err);
        }
        std::string pair = copy.besideProgram ? copy.path + "/app" : copy.path + "/d";
        for (const std::string& line : lines(readText(pair + "/privateKeys.txt"))) {
            if (isKey(line)) copy.reported.insert(line);
        }
    }
}

void Sequence::userStep(Copy& copy, bool stopped) {
    std::string d = copy.besideProgram ? "app" : "d";
    std::string backups = copy.besideProgram ? "." : "d";
    std::vector<std::string> actions = {
        "rm -f " + d + "/*.tmp-* " + d + "/*.old-*",
        "sed -i '$a\\' " + d + "/privateKeys.txt 2>/dev/null || true",
        "sed -i '$a\\' " + d + "/addresses.txt 2>/dev/null || true",
        "[ -f " + d + "/privateKeys.txt ] && sed -i -z 's/\\n$//' " + d +
            "/privateKeys.txt || true",
        "mkdir -p away && mv " + d + "/addresses.txt away/ 2>/dev/null || true",
        "mkdir -p away && mv " + d + "/privateKeys.txt away/ 2>/dev/null || true",
        "mv away/* " + d + "/ 2>/dev/null || true",
        "chmod 644 " + d + "/privateKeys.txt 2>/dev/null || true",
        "mkdir -p older && cp -p " + backups + "/*-backup.txt older/ 2>/dev/null || true",
        "cp -p older/*-backup.txt " + backups + "/ 2>/dev/null || true",
        "[ -s " + backups + "/privateKeys.txt-backup.txt ] && truncate -s -1 " + backups +
            "/privateKeys.txt-backup.txt || true",
        "mkdir -p cold && mv " + backups + "/*-backup.txt cold/ 2>/dev/null || true",
    };
    // A copy of the backups, for a later restore, now and then; with a stopped batch, the acts
    // that bear on its files.
    static const std::size_t stoppedActs[] = {0, 1, 2, 4, 5, 9, 11};
    std::string action = stopped      ? actions[stoppedActs[pick(std::size(stoppedActs))]]
                         : chance(25) ? actions[8]
                                      : actions[pick(actions.size())];
    shell(copy, action);
    // What the user's own act took away is theirs to lose.
    std::set<std::string> kept = keysOf(copy, mines_);
    std::erase_if(copy.reported, [&](const std::string& key) { return !kept.count(key); });
}

void Sequence::makeCopy(const Copy& copy) {
    Copy next = copy;
    ++copiesMade_;
    std::string name = std::string("C").append(std::to_string(copiesMade_));
    bool elsewhere = !otherDisk_.empty() && chance(50);
    next.path = (elsewhere ? otherDisk_ : root_) + "/" + name;
    // What the user moves away stays on the copy's own disk.
    next.mine = elsewhere ? otherDisk_ + "/mine" : root_ + "/mine";
    if (!fs::exists(next.mine)) {
        fs::create_directories(next.mine);
        mines_.push_back(next.mine);
    }
    shell(copy, "cp -a " + copy.path + " " + next.path);
    copies_.push_back(next);
}

std::vector<std::string> Sequence::run(int steps) {
    Copy first;
    first.path = root_ + "/A";
    first.mine = root_ + "/mine";
    mines_.push_back(first.mine);
    first.besideProgram = chance(40);
    fs::create_directories(first.mine);
    fs::create_directories(first.path + (first.besideProgram ? "/app" : "/d"));
    if (first.besideProgram) {
        fs::copy_file(programUnderTest(), first.path + "/app/quillmere");
        fs::permissions(first.path + "/app/quillmere", fs::perms::owner_all);
    }
    script_.push_back(
        "mkdir -p " + first.path +
        (first.besideProgram ? "/app && cp quillmere " + first.path + "/app/" : "/d"));
    copies_.push_back(first);
    if (chance(50)) {
        phrase_ = root_ + "/phrase.txt";
        shell(copies_[0], "$Q new-mnemonic " + phrase_ + " >/dev/null");
    }
    for (int step = 0; step < steps && findings_.empty(); ++step) {
        Copy& copy = copies_[pick(copies_.size())];
        std::uint64_t kind = pick(100);
        std::string recover = "$Q recover" + copy.recoverArgument();
        if (exists(copy.pairDirectory() + "/.quillmere-commit")) {
            // A stopped batch: what comes next is what recovery must hold through.
            if (kind < 12) {
                programStep(copy, recover, true);
            } else if (kind < 22) {
                programStep(copy, batchCommand(copy), true);
            } else if (kind < 27) {
                programStep(copy, crashWith(recover), false);
            } else if (kind < 40 && copiesMade_ < 3) {
                makeCopy(copy);
            } else {
                userStep(copy, true);
            }
        } else if (kind < 25) {
            programStep(copy, batchCommand(copy), true);
        } else if (kind < 52) {
            programStep(copy, crashWith(batchCommand(copy)), false);
        } else if (kind < 55) {
            programStep(copy, recover, true);
        } else if (kind < 60) {
            // A second copy of the program at once.
            std::string batch = batchCommand(copy);
            programStep(copy,
                        "{ " + batch + " >/dev/null 2>&1 & }; " + batch + "; s=$?; wait; exit $s",
                        true);
        } else if (kind < 66 && copiesMade_ < 3) {
            makeCopy(copy);
        } else {
            userStep(copy, false);
        }
    }
    return findings_;
}

TEST(StoreSequences, EveryStepKeepsTheStoresPromise) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    std::uint64_t seed = fromEnvironment("QUILLMERE_SEED", 1);
    std::uint64_t sequences = fromEnvironment("QUILLMERE_SEQUENCES", 20);
    std::uint64_t only = fromEnvironment("QUILLMERE_SEQUENCE", 0);
    int steps = static_cast<int>(fromEnvironment("QUILLMERE_STEPS", 10));
    std::uint64_t ran = 0, failed = 0;
    for (std::uint64_t number = only ? only : 1; number <= (only ? only : sequences); ++number) {
        TempDir root("quillmere-sequence");
        std::string otherDisk;
        if (fs::is_directory("/dev/shm")) {
            otherDisk = "/dev/shm/quillmere-sequence-" + std::to_string(::getpid()) + "-" +
                        std::to_string(number);
            fs::create_directories(otherDisk);
        }
        std::vector<std::string> findings = Sequence(seed, number, root.path, otherDisk).run(steps);
        if (!otherDisk.empty()) fs::remove_all(otherDisk);
        ++ran;
        for (const std::string& found : findings) {
            ++failed;
            ADD_FAILURE() << "SEED=" << seed << " QUILLMERE_SEQUENCE=" << number << ": " << found;
        }
    }
    auto n = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    std::printf(
        "%llu sequences of up to %d steps, seed %llu: %llu findings (%llu program steps, %llu "
        "kills, %llu of which left a stopped batch; %llu refusals, %llu ways out followed, %llu "
        "batches set aside)\n",
        n(ran), steps, n(seed), n(failed), n(tally.steps), n(tally.crashes), n(tally.recordsLeft),
        n(tally.refusals), n(tally.followed), n(tally.setAside));
}

}  // namespace

#endif
