// The built program, driven through a pseudo-terminal the way a person at the keyboard drives it:
// what reaches the screen, what ends up on disk, how it ends and what it leaves the terminal in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commands.h"
#include "consts.h"
#include "ethereum.h"
#include "fault_plan.h"
#include "menu.h"
#include "one_core.h"
#include "pace.h"
#include "pty.h"
#include "support.h"

namespace {

// One wallet of a fixed key, as the program writes a pair of one.
const Batch kOldPair = knownBatch(1, 7);
const std::string kOldAddress = kOldPair.addresses[0];
const std::string kOldKey = kOldPair.keys[0];

namespace fs = std::filesystem;

const std::string kClear = "\x1b[H\x1b[2J\x1b[3J";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kEnter = "\r";  // what the Enter key sends
const std::string kEscape = "\x1b";
const std::string kBackspace = "\x7f";
const std::string kCtrlC = "\x03";

// A batch of a few hundred thousand takes seconds in the sanitizer build; only a hang uses this up.
constexpr Duration kBatchWait{240000};

const std::string kFatalStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// The entries as main() lists them; only the names matter for drawing.
const std::vector<menuOption>& entries() {
    static const std::vector<menuOption> options = {
        {"Create Wallets", {}}, {"Contact Us", {}}, {"Exit", {}}};
    return options;
}

// One whole redraw of the menu as it reaches the screen.
std::string menuDrawn(int selected) { return kClear + asShown(menuScreen(entries(), selected)); }

// Key by key without echo, and no flow control or CR-to-LF translation in the way of the keys.
bool isRawMode(const termios& mode) {
    return (mode.c_lflag & (ICANON | ECHO)) == 0 && (mode.c_iflag & (IXON | ICRNL)) == 0;
}

// Waits until a file has at least `count` lines.
bool waitForLines(const std::string& path, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + kOutputWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = readText(path);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) {
            return true;
        }
        std::this_thread::sleep_for(Duration(20));
    }
    return false;
}

// A process that has ended but was never waited for stays in /proc as a zombie.
bool waitUntilGone(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + kOutputWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(Duration(20));
    }
    return false;
}

struct ProcessIds {
    pid_t parent = 0;  // 0 once the process has ended, reaped or not
    pid_t session = 0;
};

ProcessIds idsOf(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid pgrp session ...": the name may hold spaces, so count from its
    // closing bracket.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    ProcessIds ids;
    pid_t group = 0;
    fields >> state >> ids.parent >> group >> ids.session;
    if (state == "Z") return {};
    return ids;
}

// The parent of a live process, or 0 once it is gone.
pid_t parentOf(pid_t pid) { return idsOf(pid).parent; }

// The program copied into a directory of its own (it keeps its files beside itself), a separate
// working directory (where backups go) and a PATH with no opener on it.
class ProgramInTerminal : public ::testing::Test {
protected:
    TempDir root;
    std::string appDir = root.file("app");
    std::string workDir = root.file("work");
    std::string emptyBin = root.file("bin");
    std::string program = appDir + "/quillmere";

    void SetUp() override {
        for (const std::string& directory : {appDir, workDir, emptyBin}) {
            fs::create_directory(directory);
        }
        fs::copy_file(QUILLMERE_EXECUTABLE, program);
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    }

    PtySession startWithPath(const std::string& path) {
        return startInPty({program, workDir, {{"PATH", path}, {"TERM", "xterm"}}});
    }
    PtySession start() { return startWithPath(emptyBin); }

    // The next thing on the screen is exactly one redraw of the menu. Its last entry closes every
    // redraw, so a wrong one fails at once instead of at the timeout.
    static void expectMenu(PtySession& run, int selected) {
        std::string drawn = run.takeThrough("Exit");
        drawn += run.takeThrough("\r\n");
        ASSERT_EQ(drawn, menuDrawn(selected));
    }

    PtySession startAtMenu() {
        PtySession run = start();
        expectMenu(run, 0);
        return run;
    }

    // Enter on Create Wallets: the prompt shows with the terminal in line mode, so the person sees
    // what they type; then `count` and Enter.
    static void giveCount(PtySession& run, const std::string& count) {
        run.send(kEnter);
        ASSERT_EQ(run.takeThrough(kCountPrompt), kCountPrompt);
        ASSERT_TRUE(inLineModeWithEcho(run.mode()));
        run.send(count + kEnter);
        ASSERT_EQ(run.takeThrough(asShown(count + "\n")), asShown(count + "\n"));  // the echo
    }

    // At "Press any key...": a key once the program is reading keys again, and the menu returns.
    static void pressAnyKey(PtySession& run, const std::string& key, int selected) {
        ASSERT_TRUE(run.waitForLineMode(false));
        run.send(key);
        expectMenu(run, selected);
    }

    // Escape in the menu ends the program cleanly with nothing more on the screen.
    static void leaveWithEscape(PtySession& run) {
        run.send(kEscape);
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.takeRest(), "");
        EXPECT_TRUE(run.exitedWith(0)) << *run.status;
        EXPECT_TRUE(inLineModeWithEcho(run.mode()));
        EXPECT_TRUE(sameMode(run.mode(), run.startMode)) << "the terminal is not as it was";
    }

    // An opener that says something on its standard streams (which must not reach the menu) and
    // then records its process id, its argument count and its arguments, one call a line.
    void writeOpener(const std::string& directory, const std::string& log,
                     const std::string& afterwards = "") const {
        fs::create_directories(directory);
        std::string script = directory + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo opener on stdout\n"
                              << "echo opener on stderr >&2\n"
                              << "line=\"$$ $#\"\n"
                              << "for argument in \"$@\"; do line=\"$line <$argument>\"; done\n"
                              << "printf '%s\\n' \"$line\" >> '" << log << "'\n"
                              << afterwards;
        fs::permissions(script, fs::perms::owner_all);
    }
};

// ---- The menu -----------------------------------------------------------------------------------

using Menu = ProgramInTerminal;

TEST_F(Menu, FirstScreenIsTheBannerTheSeparatorAndTheEntries) {
    PtySession run = start();
    const std::string entryLines =
        "> \x1b[32mCreate Wallets\x1b[0m\n"
        "  Contact Us\n"
        "  Exit\n";
    std::string expected = kClear + asShown("\x1b[32m" + std::string(kBanner) + "\x1b[0m\n" +
                                            "--------------------\n" + entryLines);
    EXPECT_EQ(run.takeThrough("  Exit\r\n"), expected);
    EXPECT_TRUE(isRawMode(run.mode())) << "keys must act at once, without echo";
    leaveWithEscape(run);
}

TEST_F(Menu, DownMovesTheHighlightToContactUs) {
    PtySession run = startAtMenu();
    run.send(kDown);
    std::string redraw = run.takeThrough("  Exit\r\n");
    ASSERT_TRUE(redraw.starts_with(kClear));
    EXPECT_TRUE(
        redraw.ends_with(asShown("--------------------\n"
                                 "  Create Wallets\n"
                                 "> \x1b[32mContact Us\x1b[0m\n"
                                 "  Exit\n")))
        << testing::PrintToString(redraw);
    EXPECT_EQ(redraw, menuDrawn(1));
    leaveWithEscape(run);
}

struct ArrowStyle {
    const char* name;
    std::string up, down;
};

std::ostream& operator<<(std::ostream& out, const ArrowStyle& style) { return out << style.name; }

class MenuArrows : public ProgramInTerminal, public ::testing::WithParamInterface<ArrowStyle> {};

TEST_P(MenuArrows, MoveTheHighlightOneEntryAtATime) {
    const ArrowStyle& arrows = GetParam();
    PtySession run = startAtMenu();
    const std::pair<const std::string*, int> steps[] = {
        {&arrows.down, 1}, {&arrows.down, 2}, {&arrows.up, 1}, {&arrows.up, 0}};
    for (const auto& [key, selected] : steps) {
        SCOPED_TRACE(selected);
        run.send(*key);
        ASSERT_NO_FATAL_FAILURE(expectMenu(run, selected));
    }
    leaveWithEscape(run);
}

INSTANTIATE_TEST_SUITE_P(, MenuArrows,
                         ::testing::Values(ArrowStyle{"Normal", "\x1b[A", "\x1b[B"},
                                           ArrowStyle{"Application", "\x1bOA", "\x1bOB"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A key that must draw nothing is followed by a probe key whose redraw is awaited: the program
// takes keys in order, so whatever the first key drew, or a highlight it moved, shows before or in
// that redraw. The quiet wait only makes a stray redraw fail where it happens.
TEST_F(Menu, PastEitherEndNothingIsDrawn) {
    PtySession run = startAtMenu();
    run.send(kUp);
    EXPECT_TRUE(run.staysQuiet(Duration(300)));
    run.send(kDown);
    expectMenu(run, 1);
    run.send(kDown);
    expectMenu(run, 2);
    run.send(kDown);
    EXPECT_TRUE(run.staysQuiet(Duration(300)));
    run.send(kUp);
    expectMenu(run, 1);
    leaveWithEscape(run);
}

// From the middle entry, a key that moved the highlight one way would hide behind a probe that
// moves it the same way; probing both ways leaves it nowhere to hide.
TEST_F(Menu, OtherKeysDrawNothing) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Ctrl+S must not freeze the screen (flow control), and Ctrl+J is a line feed, not Enter.
    const Case keys[] = {
        {"letter q", "q"},        {"letter j", "j"},
        {"capital K", "K"},       {"digit", "1"},
        {"Space", " "},           {"Tab", "\t"},
        {"Shift+Tab", "\x1b[Z"},  {"Backspace", kBackspace},
        {"Home", "\x1b[H"},       {"End", "\x1b[F"},
        {"F1", "\x1bOP"},         {"F5", "\x1b[15~"},
        {"Left", "\x1b[D"},       {"Right", "\x1b[C"},
        {"Delete", "\x1b[3~"},    {"Insert", "\x1b[2~"},
        {"Page Down", "\x1b[6~"}, {"Alt+x", "\x1bx"},
        {"Ctrl+D", "\x04"},       {"e acute", "\xc3\xa9"},
        {"Ctrl+S", "\x13"},       {"Ctrl+Q", "\x11"},
        {"Ctrl+J", "\n"},
    };
    PtySession run = startAtMenu();
    run.send(kDown);
    expectMenu(run, 1);
    for (const Case& key : keys) {
        SCOPED_TRACE(key.name);
        for (const auto& [probe, back, probed] : {std::tuple{kDown, kUp, 2}, {kUp, kDown, 0}}) {
            run.send(key.bytes);
            run.send(probe);
            ASSERT_NO_FATAL_FAILURE(expectMenu(run, probed));
            run.send(back);
            ASSERT_NO_FATAL_FAILURE(expectMenu(run, 1));
        }
    }
    leaveWithEscape(run);
}

struct Leaving {
    const char* name;
    int entry;  // where the highlight is when the key comes
    std::string key;
    std::string after;  // what the screen shows after the last redraw
};

std::ostream& operator<<(std::ostream& out, const Leaving& leaving) { return out << leaving.name; }

class MenuLeaving : public ProgramInTerminal, public ::testing::WithParamInterface<Leaving> {};

TEST_P(MenuLeaving, EndsWithStatusZero) {
    const Leaving& leaving = GetParam();
    PtySession run = startAtMenu();
    for (int entry = 1; entry <= leaving.entry; ++entry) {
        run.send(kDown);
        expectMenu(run, entry);
    }
    run.send(leaving.key);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.takeRest(), asShown(leaving.after));
    EXPECT_TRUE(run.exitedWith(0)) << *run.status;
    EXPECT_TRUE(inLineModeWithEcho(run.mode()));
    EXPECT_EQ(listDir(appDir), std::vector<std::string>{"quillmere"});
    EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, MenuLeaving,
                         ::testing::Values(Leaving{"EnterOnExit", 2, kEnter, "Exiting...\n"},
                                           Leaving{"KeypadEnterOnExit", 2, "\x1bOM",
                                                   "Exiting...\n"},
                                           Leaving{"EscapeOnTheFirstEntry", 0, kEscape, ""},
                                           Leaving{"EscapeOnExit", 2, kEscape, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Back to the menu after an action -----------------------------------------------------------

using ReturnPrompt = ProgramInTerminal;

TEST_F(ReturnPrompt, AnyKeyRedrawsTheMenuWithTheSameEntryAndDoesNothingElse) {
    struct Case {
        const char* name;
        std::string key;
    };
    // Escape and Enter here only return: they must neither end the program nor run an entry.
    const Case keys[] = {{"Down", kDown}, {"Escape", kEscape}, {"Enter", kEnter}, {"letter", "x"}};
    for (const Case& key : keys) {
        SCOPED_TRACE(key.name);
        PtySession run = startAtMenu();
        ASSERT_NO_FATAL_FAILURE(giveCount(run, "0"));
        std::string expected = asShown(std::string(kSuccessMessage) + std::string(kReturnPrompt));
        ASSERT_EQ(run.takeThrough(asShown(kReturnPrompt)), expected);
        ASSERT_NO_FATAL_FAILURE(pressAnyKey(run, key.key, 0));
        EXPECT_TRUE(run.staysQuiet(Duration(300)));
        leaveWithEscape(run);
    }
}

// ---- Create Wallets -----------------------------------------------------------------------------

using CreateWallets = ProgramInTerminal;

TEST_F(CreateWallets, StoresTheBatchBesideTheExecutable) {
    PtySession run = startAtMenu();
    ASSERT_NO_FATAL_FAILURE(giveCount(run, "3"));
    EXPECT_EQ(run.takeThrough(asShown(kReturnPrompt)),
              asShown(std::string(kSuccessMessage) + std::string(kReturnPrompt)));

    expectWalletFiles(appDir, 3);
    EXPECT_EQ(modeOf(appDir + "/privateKeys.txt"), 0600u);
    EXPECT_EQ(modeOf(appDir + "/addresses.txt"), 0644u);
    EXPECT_EQ(listDir(appDir),
              (std::vector<std::string>{"addresses.txt", "privateKeys.txt", "quillmere"}));
    EXPECT_EQ(listDir(workDir), std::vector<std::string>{}) << "nothing to back up";

    ASSERT_NO_FATAL_FAILURE(pressAnyKey(run, kDown, 0));
    leaveWithEscape(run);
}

TEST_F(CreateWallets, KeepsTheOldFilesInBackupsInTheWorkingDirectory) {
    writeText(appDir + "/addresses.txt", kOldAddress);
    writePrivateText(appDir + "/privateKeys.txt", kOldKey);
    writeText(workDir + "/addresses.txt-backup.txt", "older addresses\n");
    writePrivateText(workDir + "/privateKeys.txt-backup.txt", "older keys\n");
    PtySession run = startAtMenu();
    ASSERT_NO_FATAL_FAILURE(giveCount(run, "2"));
    EXPECT_EQ(run.takeThrough(asShown(kReturnPrompt)),
              asShown(std::string(kSuccessMessage) + std::string(kReturnPrompt)));

    expectWalletFiles(appDir, 2);
    EXPECT_EQ(readText(workDir + "/addresses.txt-backup.txt"),
              "older addresses\n" + kOldAddress + "\n");
    EXPECT_EQ(readText(workDir + "/privateKeys.txt-backup.txt"), "older keys\n" + kOldKey + "\n");
    EXPECT_EQ(modeOf(workDir + "/addresses.txt-backup.txt"), 0644u);
    EXPECT_EQ(listDir(appDir),
              (std::vector<std::string>{"addresses.txt", "privateKeys.txt", "quillmere"}));

    ASSERT_NO_FATAL_FAILURE(pressAnyKey(run, kDown, 0));
    leaveWithEscape(run);
}

// A run killed between its two renames left privateKeys.txt new and addresses.txt old. The next
// start mends the pair before the menu shows, so leaving at once with Escape finds it whole, with
// no record and no leftover beside it.
TEST_F(CreateWallets, AStartFinishesTheBatchAStoppedRunLeft) {
    writeText(appDir + "/addresses.txt", kOldAddress);
    writePrivateText(appDir + "/privateKeys.txt", kOldKey);
    ChildResult dead = runInChild(
        [&] {
            PlanScope scope(
                {{platform::testing::FileCall::Move, "addresses\\.txt$", 1, Action::Crash}});
            createWalletsIn([&] { return appDir; });
        },
        "5\n", workDir);
    ASSERT_TRUE(dead.exitedWith(kCrashStatus)) << dead.err;
    ASSERT_EQ(readText(appDir + "/addresses.txt"), kOldAddress) << "the pair is not split";
    ASSERT_NE(readText(appDir + "/privateKeys.txt"), kOldKey) << "the pair is not split";

    // What it did is said in one line on standard error before the menu is drawn.
    PtySession run = start();
    const std::string said =
        "finished the batch a stopped run left in " + appDir + ": 5 wallets\r\n";
    EXPECT_EQ(run.takeThrough(said), said);
    expectMenu(run, 0);
    leaveWithEscape(run);
    expectWalletFiles(appDir, 5);
    EXPECT_EQ(listDir(appDir),
              (std::vector<std::string>{"addresses.txt", "privateKeys.txt", "quillmere"}));
    EXPECT_EQ(readText(workDir + "/addresses.txt-backup.txt"), kOldAddress + "\n");
    EXPECT_EQ(readText(workDir + "/privateKeys.txt-backup.txt"), kOldKey + "\n");
}

// The count is read a line at a time from the terminal, so its own line editing serves the person.
TEST_F(CreateWallets, CountCanBeCorrectedBeforeEnter) {
    PtySession run = startAtMenu();
    run.send(kEnter);
    ASSERT_TRUE(run.readUntil(kCountPrompt));
    run.send("9" + kBackspace + "2" + kEnter);
    ASSERT_TRUE(run.readUntil(asShown(kReturnPrompt))) << run.takeRest();
    expectWalletFiles(appDir, 2);
    run.takeRest();
    ASSERT_NO_FATAL_FAILURE(pressAnyKey(run, kDown, 0));
    leaveWithEscape(run);
}

// The progress line appears once a batch has run a second, stays on one line and is gone before
// the success message.
TEST_F(CreateWallets, LongBatchShowsProgressAndErasesItBeforeSuccess) {
    // On one core a batch of 120,000 takes about four seconds, however many the machine has.
    OnOneCore slowEnough;
    constexpr std::size_t kWallets = 120000 / kSlowBuildShortening;
    PtySession run = startAtMenu();
    ASSERT_NO_FATAL_FAILURE(giveCount(run, std::to_string(kWallets)));
    std::string shown = run.takeThrough(asShown(kSuccessMessage), kBatchWait);
    std::size_t success = shown.find(kSuccessMessage.substr(0, kSuccessMessage.size() - 1));
    ASSERT_NE(success, std::string::npos) << shown.substr(0, 1000);

    std::size_t progress = shown.find(" of " + std::to_string(kWallets) + " wallets");
    ASSERT_NE(progress, std::string::npos) << shown.substr(0, 1000);
    EXPECT_LT(progress, success);
    EXPECT_TRUE(shown.starts_with("\r")) << shown.substr(0, 100);
    EXPECT_EQ(shown.substr(0, success).find('\n'), std::string::npos) << "progress left its line";
    ASSERT_GE(success, 4u);
    EXPECT_EQ(shown.substr(success - 4, 4), "\r\x1b[K") << shown.substr(success - 100, 100);

    expectWalletFiles(appDir, kWallets, kWallets / 10);
    ASSERT_TRUE(run.readUntil(asShown(kReturnPrompt)));
    run.takeRest();
    ASSERT_NO_FATAL_FAILURE(pressAnyKey(run, kDown, 0));
    leaveWithEscape(run);
}

// ---- Interrupts ---------------------------------------------------------------------------------

enum class Stage { Menu, CountPrompt, ReturnPrompt };

struct Interruption {
    const char* name;
    Stage stage;
};

std::ostream& operator<<(std::ostream& out, const Interruption& when) { return out << when.name; }

class Interrupt : public ProgramInTerminal, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interrupt, CtrlCEndsByTheSignalAndGivesTheTerminalBack) {
    PtySession run = startAtMenu();
    switch (GetParam().stage) {
        case Stage::Menu:
            run.send(kDown);
            expectMenu(run, 1);
            ASSERT_TRUE(isRawMode(run.mode()));
            break;
        case Stage::CountPrompt:
            run.send(kEnter);
            ASSERT_TRUE(run.readUntil(kCountPrompt));
            break;
        case Stage::ReturnPrompt:
            ASSERT_NO_FATAL_FAILURE(giveCount(run, "0"));
            ASSERT_TRUE(run.readUntil(asShown(kReturnPrompt)));
            ASSERT_TRUE(run.waitForLineMode(false));
            ASSERT_TRUE(isRawMode(run.mode()));
            break;
    }
    run.send(kCtrlC);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.killedBy(SIGINT)) << *run.status;
    EXPECT_TRUE(inLineModeWithEcho(run.mode()));
}

INSTANTIATE_TEST_SUITE_P(, Interrupt,
                         ::testing::Values(Interruption{"InTheMenu", Stage::Menu},
                                           Interruption{"AtTheCountPrompt", Stage::CountPrompt},
                                           Interruption{"AtTheReturnPrompt", Stage::ReturnPrompt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BatchInterrupt {
    const char* name;
    std::string key;
    int signal;
};

std::ostream& operator<<(std::ostream& out, const BatchInterrupt& key) { return out << key.name; }

class InterruptedBatch : public ProgramInTerminal,
                         public ::testing::WithParamInterface<BatchInterrupt> {};

// Stopped halfway, a batch leaves the files as they were: no half-written file, no temporary file
// and no backup of a replacement that never happened. Ctrl+\ keeps its ordinary meaning, but writes
// no core file with the keys of the batch in it, even where the shell allows cores of any size.
TEST_P(InterruptedBatch, EndsByTheSignalWithTheFilesAsTheyWereAndNoCore) {
    const BatchInterrupt& interrupt = GetParam();
    std::string pattern = readText("/proc/sys/kernel/core_pattern");
    if (pattern.starts_with("|")) GTEST_SKIP() << "cores go to a handler here: " << pattern;
    writeText(appDir + "/addresses.txt",
              walletFromPrivateKeyText(std::string(64, '1')).wallet.address);
    writePrivateText(appDir + "/privateKeys.txt", std::string(64, '1'));
    PtyLaunch launch{program, workDir, {{"PATH", emptyBin}, {"TERM", "xterm"}}};
    launch.unlimitedCores = true;
    PtySession run = startInPty(launch);
    expectMenu(run, 0);
    ASSERT_NO_FATAL_FAILURE(giveCount(run, "2000000"));
    ASSERT_TRUE(run.readUntil(" of 2000000 wallets")) << run.takeRest();

    std::vector<std::string> during = listDir(appDir);
    ASSERT_EQ(std::count_if(
                  during.begin(), during.end(),
                  [](const std::string& name) { return name.find(".tmp-") != std::string::npos; }),
              2)
        << "the batch is not being written where expected";

    run.send(interrupt.key);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.killedBy(interrupt.signal)) << *run.status;
    EXPECT_FALSE(WCOREDUMP(*run.status)) << "a core file was written";
    EXPECT_TRUE(inLineModeWithEcho(run.mode()));
    EXPECT_EQ(run.output.find("Wallets created successfully"), std::string::npos);

    EXPECT_EQ(readText(appDir + "/addresses.txt"),
              walletFromPrivateKeyText(std::string(64, '1')).wallet.address);
    EXPECT_EQ(readText(appDir + "/privateKeys.txt"), std::string(64, '1'));
    EXPECT_EQ(listDir(appDir),
              (std::vector<std::string>{"addresses.txt", "privateKeys.txt", "quillmere"}));
    EXPECT_EQ(listDir(workDir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, InterruptedBatch,
                         ::testing::Values(BatchInterrupt{"CtrlC", kCtrlC, SIGINT},
                                           BatchInterrupt{"CtrlBackslash", "\x1c", SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Stopped and continued from a shell ---------------------------------------------------------
// Ctrl+Z needs a shell with job control: without one, the kernel drops the stop. The program runs
// from an interactive bash in the terminal, which takes the terminal back at Ctrl+Z, in its own
// mode, and hands it over again at fg.

const std::string kCtrlZ = "\x1a";
const std::string kShellPrompt = "shell$ ";

struct Suspension {
    const char* name;
    Stage stage;
    bool background;  // bg first, while the shell is used, then fg
};

std::ostream& operator<<(std::ostream& out, const Suspension& when) { return out << when.name; }

class FromAShell : public ProgramInTerminal, public ::testing::WithParamInterface<Suspension> {
protected:
    PtySession startShell() {
        PtyLaunch launch{"/bin/bash",
                         workDir,
                         {{"PATH", emptyBin + ":/usr/bin:/bin"},
                          {"PS1", kShellPrompt},
                          {"TERM", "dumb"},
                          {"INPUTRC", "/dev/null"},
                          {"HISTFILE", "/dev/null"}}};
        launch.arguments = {"--norc", "--noprofile", "-i"};
        PtySession shell = startInPty(launch);
        EXPECT_TRUE(shell.readUntil(kShellPrompt));
        shell.takeRest();
        return shell;
    }

    // What `command` prints after "<name>=", run at the shell's prompt. The name is split in the
    // command line, so that the line's own echo does not match.
    static std::string shellValue(PtySession& shell, const std::string& name,
                                  const std::string& command) {
        std::string cut = name.substr(0, 1) + "\"\"" + name.substr(1);
        shell.send("echo \"" + cut + "=$(" + command + ")\"\r");
        shell.takeThrough(name + "=");
        std::string value = shell.takeThrough("\r\n");
        EXPECT_TRUE(shell.readUntil(kShellPrompt));
        shell.takeRest();
        return value.substr(0, value.size() - 2);
    }

    // The menu, drawn anew after whatever the shell wrote.
    static void expectMenuAfterShell(PtySession& shell, int selected) {
        shell.takeThrough(kClear);
        std::string drawn = kClear + shell.takeThrough("Exit");
        drawn += shell.takeThrough("\r\n");
        ASSERT_EQ(drawn, menuDrawn(selected));
    }
};

// Whatever the program was doing when Ctrl+Z stopped it, fg gives it back the terminal in the mode
// it needs there: keys at once in the menu and at "Press any key", a line with echo at the count
// prompt. It ends as always, and leaves the terminal as the shell had it.
TEST_P(FromAShell, CtrlZAndFgGiveTheProgramBackItsTerminal) {
    PtySession shell = startShell();
    std::string before = shellValue(shell, "mode", "stty -g");
    ASSERT_FALSE(before.empty());

    shell.send("../app/quillmere\r");
    ASSERT_NO_FATAL_FAILURE(expectMenuAfterShell(shell, 0));
    switch (GetParam().stage) {
        case Stage::Menu: ASSERT_TRUE(shell.waitForLineMode(false)); break;
        case Stage::CountPrompt:
            shell.send(kEnter);
            ASSERT_TRUE(shell.readUntil(kCountPrompt));
            ASSERT_TRUE(shell.waitForLineMode(true));
            break;
        case Stage::ReturnPrompt:
            ASSERT_NO_FATAL_FAILURE(giveCount(shell, "0"));
            ASSERT_TRUE(shell.readUntil(asShown(kReturnPrompt)));
            ASSERT_TRUE(shell.waitForLineMode(false));
            break;
    }
    shell.send(kCtrlZ);
    ASSERT_TRUE(shell.readUntil("Stopped")) << shell.takeRest();
    ASSERT_TRUE(shell.readUntil(kShellPrompt));
    shell.takeRest();
    if (GetParam().background) {
        // Running in the background, the program leaves the terminal to the shell: it stops
        // (SIGTTIN) rather than read a key, and sets no mode.
        shell.send("bg\r");
        ASSERT_TRUE(shell.readUntil(kShellPrompt));
        shell.takeRest();
        EXPECT_EQ(shellValue(shell, "mode", "stty -g"), before);
    }

    shell.send("fg\r");
    ASSERT_TRUE(shell.readUntil("quillmere\r\n"));  // the shell names the job it continues
    shell.takeThrough("quillmere\r\n");
    switch (GetParam().stage) {
        case Stage::Menu:
            ASSERT_NO_FATAL_FAILURE(expectMenuAfterShell(shell, 0));
            EXPECT_TRUE(isRawMode(shell.mode()));
            shell.send(kDown);
            ASSERT_NO_FATAL_FAILURE(expectMenu(shell, 1));
            break;
        case Stage::CountPrompt:
            // Still a line with echo, edited by the terminal: continuing must not switch it.
            shell.send("0" + kEnter);
            ASSERT_EQ(shell.takeThrough(asShown(kReturnPrompt)),
                      asShown("0\n" + std::string(kSuccessMessage) + std::string(kReturnPrompt)));
            ASSERT_NO_FATAL_FAILURE(pressAnyKey(shell, kDown, 0));
            break;
        case Stage::ReturnPrompt:
            ASSERT_EQ(shell.takeThrough(asShown(kReturnPrompt)), asShown(kReturnPrompt));
            EXPECT_TRUE(isRawMode(shell.mode()));
            shell.send(kDown);
            ASSERT_NO_FATAL_FAILURE(expectMenu(shell, 0));
            break;
    }
    shell.send(kEscape);
    ASSERT_TRUE(shell.readUntil(kShellPrompt));
    shell.takeRest();
    EXPECT_EQ(shellValue(shell, "status", "echo $?"), "0");
    EXPECT_EQ(shellValue(shell, "mode", "stty -g"), before);
    shell.send("exit\r");
    EXPECT_TRUE(shell.finish());
}

INSTANTIATE_TEST_SUITE_P(
    , FromAShell,
    ::testing::Values(Suspension{"InTheMenu", Stage::Menu, false},
                      Suspension{"AtTheCountPrompt", Stage::CountPrompt, false},
                      Suspension{"AtTheReturnPrompt", Stage::ReturnPrompt, false},
                      Suspension{"InTheMenuThenInTheBackground", Stage::Menu, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Without a terminal -------------------------------------------------------------------------

using NoTerminal = ProgramInTerminal;

TEST_F(NoTerminal, PanicsWithStatusTwo) {
    // A new session has no controlling terminal, so there is no keyboard to read.
    ChildResult result = runInChild(
        [&] {
            setsid();
            execProgram(program, {"quillmere"});
            _exit(127);
        },
        kEnter, workDir);
    EXPECT_TRUE(result.exitedWith(2)) << result.status;
    EXPECT_TRUE(result.err.starts_with("panic: ")) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(listDir(appDir), std::vector<std::string>{"quillmere"});
}

// ---- Contact Us ---------------------------------------------------------------------------------

using ContactUs = ProgramInTerminal;

struct OpenerCall {
    pid_t pid = 0;
    std::string rest;  // the argument count and the arguments
};

std::vector<OpenerCall> openerCalls(const std::string& log) {
    std::vector<OpenerCall> calls;
    for (const std::string& line : lines(readText(log))) {
        if (line.empty()) continue;
        std::size_t space = line.find(' ');
        calls.push_back(
            {static_cast<pid_t>(std::stol(line.substr(0, space))), line.substr(space + 1)});
    }
    return calls;
}

TEST_F(ContactUs, StartsTheOpenerWithTheContactPageEachTime) {
    std::string openerDir = root.file("opener");
    std::string log = root.file("opener.log");
    writeOpener(openerDir, log);
    PtySession run = startWithPath(openerDir);
    expectMenu(run, 0);
    run.send(kDown);
    expectMenu(run, 1);

    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        run.send(kEnter);
        // The opener's own output goes nowhere near the screen.
        ASSERT_EQ(run.takeThrough(asShown(kReturnPrompt)), asShown(kReturnPrompt));
        ASSERT_TRUE(waitForLines(log, static_cast<std::size_t>(time)));
        ASSERT_NO_FATAL_FAILURE(pressAnyKey(run, kDown, 1));
    }

    std::vector<OpenerCall> calls = openerCalls(log);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].pid, calls[1].pid);
    for (const OpenerCall& call : calls) {
        EXPECT_EQ(call.rest, "1 <" + std::string(kContactAddress) + ">");
        // Still in the menu: a finished opener must not linger as a zombie.
        EXPECT_TRUE(waitUntilGone(call.pid)) << "opener " << call.pid << " was never reaped";
    }
    leaveWithEscape(run);
    EXPECT_EQ(run.output.find("opener on"), std::string::npos);
}

TEST_F(ContactUs, DoesNotWaitForTheOpenerToFinish) {
    std::string openerDir = root.file("opener");
    std::string log = root.file("opener.log");
    writeOpener(openerDir, log, "exec /bin/sleep 120\n");
    PtySession run = startWithPath(openerDir);
    expectMenu(run, 0);
    run.send(kDown);
    expectMenu(run, 1);
    run.send(kEnter);
    EXPECT_EQ(run.takeThrough(asShown(kReturnPrompt)), asShown(kReturnPrompt));

    ASSERT_TRUE(waitForLines(log, 1));
    std::vector<OpenerCall> calls = openerCalls(log);
    ASSERT_EQ(calls.size(), 1u);
    // The opener is still there, a child of the program; end it before the program goes.
    EXPECT_EQ(parentOf(calls[0].pid), run.pid);
    if (parentOf(calls[0].pid) == run.pid) kill(calls[0].pid, SIGKILL);

    ASSERT_NO_FATAL_FAILURE(pressAnyKey(run, kEscape, 1));
    leaveWithEscape(run);
}

// For a test's length, orphans come to this process, as they would to a desktop's session
// manager: a child that outlives the program can be seen running, then is ended and reaped.
struct OrphanReaper {
    pid_t adopted = 0;
    OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphanReaper() {
        if (adopted > 0) {
            if (parentOf(adopted) == getpid()) kill(adopted, SIGKILL);
            int ignored;
            waitpid(adopted, &ignored, 0);  // fails at once unless it is ours
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;
};

// The browser is the person's, not the program's: the Ctrl+C that ends the program (and the
// terminal's hang-up when it goes) must not reach it.
TEST_F(ContactUs, TheOpenerOutlivesCtrlCInASessionOfItsOwn) {
    OrphanReaper reaper;
    std::string openerDir = root.file("opener");
    std::string log = root.file("opener.log");
    writeOpener(openerDir, log, "exec /bin/sleep 120\n");
    PtySession run = startWithPath(openerDir);
    expectMenu(run, 0);
    run.send(kDown);
    expectMenu(run, 1);
    run.send(kEnter);
    EXPECT_EQ(run.takeThrough(asShown(kReturnPrompt)), asShown(kReturnPrompt));
    ASSERT_TRUE(waitForLines(log, 1));
    pid_t opener = openerCalls(log).at(0).pid;
    reaper.adopted = opener;
    ProcessIds ids = idsOf(opener);
    EXPECT_EQ(ids.parent, run.pid);
    EXPECT_EQ(ids.session, opener) << "the opener shares the program's session";

    ASSERT_NO_FATAL_FAILURE(pressAnyKey(run, kDown, 1));
    run.send(kCtrlC);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.killedBy(SIGINT)) << *run.status;
    EXPECT_EQ(parentOf(opener), getpid()) << "the opener did not outlive the program";
}

struct RelativeSearch {
    const char* name;
    // "@" stands for an absolute directory without an opener, "+" for one with an opener.
    std::string path;
    std::string openerIn;  // relative to the working directory
};

std::ostream& operator<<(std::ostream& out, const RelativeSearch& search) {
    return out << search.name;
}

class ContactUsSearch : public ProgramInTerminal,
                        public ::testing::WithParamInterface<RelativeSearch> {};

// An opener that the search reaches through the working directory could be anybody's: it is not
// run, not even when a trusted one comes later on the path, and the program ends with the failure.
TEST_P(ContactUsSearch, RefusesAnOpenerFoundThroughARelativeEntry) {
    const RelativeSearch& search = GetParam();
    std::string log = root.file("opener.log");
    writeOpener(workDir + "/" + search.openerIn, log);
    std::string trustedDir = root.file("opener");
    writeOpener(trustedDir, log);
    std::string path = search.path;
    if (std::size_t at = path.find('@'); at != std::string::npos) path.replace(at, 1, emptyBin);
    if (std::size_t at = path.find('+'); at != std::string::npos) path.replace(at, 1, trustedDir);

    PtySession run = startWithPath(path);
    expectMenu(run, 0);
    run.send(kDown);
    expectMenu(run, 1);
    run.send(kEnter);
    ASSERT_TRUE(run.finish());
    std::string rest = run.takeRest();
    EXPECT_TRUE(
        std::regex_match(rest, std::regex(kFatalStamp + "Failed to open URL: [^\r\n]+\r\n")))
        << testing::PrintToString(rest);
    EXPECT_TRUE(run.exitedWith(1)) << *run.status;
    EXPECT_TRUE(inLineModeWithEcho(run.mode()));
    std::this_thread::sleep_for(Duration(200));
    EXPECT_FALSE(exists(log)) << "the opener ran";
}

INSTANTIATE_TEST_SUITE_P(, ContactUsSearch,
                         ::testing::Values(RelativeSearch{"NamedDirectory", "bin", "bin"},
                                           RelativeSearch{"DotSlashDirectory", "./bin", "bin"},
                                           RelativeSearch{"AfterAnAbsoluteEntry", "@:bin", "bin"},
                                           RelativeSearch{"EmptyEntry", "@:", "."},
                                           RelativeSearch{"BeforeATrustedOne", "bin:+", "bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
