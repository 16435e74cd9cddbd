/*
 * Tests the check that holds a file of addresses against a file of private keys, line by line. The
 * first half feeds texts from memory through checkPair, turns the CheckReport into text with
 * reportLines and compares whole lines, so wording, order and line numbers are tested together.
 * The second half, built outside Windows, writes the same kinds of texts into temporary
 * directories, runs the built programs there and compares exit status, standard output and
 * standard error. The tables of damages and of file endings serve both halves. They are constant,
 * and a test damages its own copy of the pair, so no test depends on another having run.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support.h"
#ifndef _WIN32
#include "way_out.h"
#endif
#include "wallets.h"

#ifndef _WIN32
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "commands.h"
#include "consts.h"
#include "fault_plan.h"
#include "pty.h"
#include "testing.h"
#endif

namespace {

// Keys 1, 2 and n - 1, whose addresses are published, and key 3 for "an address of another key".
const std::string kKey1 = "0000000000000000000000000000000000000000000000000000000000000001";
const std::string kKey2 = "0000000000000000000000000000000000000000000000000000000000000002";
// The largest valid private key. kOrderN below is one higher (it ends in 41 where this ends in 40)
// and is the smallest value refused for its size, so the two stand on either side of the limit.
const std::string kKeyNMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
const std::string kKey3 = "0000000000000000000000000000000000000000000000000000000000000003";
const std::string kAddress1 = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
const std::string kAddress2 = "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF";
const std::string kAddressNMinus1 = "0x80C0dbf239224071c59dD8970ab9d542E3414aB2";
const std::string kAddress3 = "0x6813Eb9362372EEF6200f3b1dbC3f819671cBA69";
const std::string kOrderN = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// The first two names stand before a line number in a fault, and the third opens the summary line.
// The expected texts in the tests spell these names out, so a change here must be made there too.
const PairNames kTargetNames{"addresses.txt", "privateKeys.txt", "addresses.txt / privateKeys.txt"};
const PairNames kBackupNames{"addresses.txt-backup.txt", "privateKeys.txt-backup.txt", "backups"};

// Puts line feeds between lines but none after the last. A final feed therefore has to be added by
// the test that wants one, and an empty last line shows up as a text ending in a feed.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

// The good pair, as the program writes it: four wallets, no line feed after the last line.
struct PairText {
    // Both members have defaults, so PairText{} is the good pair, while a test can still give its
    // own two texts in braces, addresses first.
    std::string addresses = joined({kAddress1, kAddress2, kAddressNMinus1, kAddress3});
    std::string keys = joined({kKey1, kKey2, kKeyNMinus1, kKey3});
};

// Replaces line `number` (1-based) of `text`.
void replaceLine(std::string& text, std::size_t number, const std::string& replacement) {
    // Splits, swaps one entry and joins again, so the other lines keep their numbers even when the
    // replacement is empty or longer. A number of 0 or one past the last line makes at() throw
    // instead of damaging something else.
    std::vector<std::string> split = lines(text);
    split.at(number - 1) = replacement;
    text = joined(split);
}

// The report is kept beside its text because some tests also need the raw counts, such as
// faultCount and wallets.
struct Checked {
    CheckReport report;
    std::vector<std::string> lines;
};

// Runs one check from memory. `piece` sets how much a read hands over: small values split lines
// between reads, while the default of 1 MiB gives these short texts in one go. A damaged pair is
// not an Error here, since faults go into the report and an Error means that the check itself
// could not be done.
Checked check(PairKind kind, const std::string& addresses, const std::string& keys,
              unsigned workers = 2, std::size_t piece = 1 << 20) {
    Checked checked;
    CheckOptions options;
    options.workers = workers;
    Error error = checkPair(kind, memorySource(addresses, piece), memorySource(keys, piece),
                            options, checked.report);
    // An EXPECT, since the ASSERT macros return without a value and so do not compile in a
    // function that returns a Checked.
    EXPECT_FALSE(error) << error.message;
    checked.lines =
        reportLines(kind, kind == PairKind::Targets ? kTargetNames : kBackupNames, checked.report);
    return checked;
}

// `damage` changes a fresh good pair in place. `faults` lists only the fault lines in the order
// they are reported, and withSummary adds the closing line.
struct DamageCase {
    const char* name;
    std::function<void(PairText&)> damage;
    std::vector<std::string> faults;
};

// The damage that users of key generators have met, each with the exact lines it must be
// reported at.
const std::vector<DamageCase>& damageTable() {
    // Where a line breaks several rules, one fault is expected, the most telling one. The key with
    // "0x" is 66 characters long but is reported for its prefix and not its length, and a file
    // that ends early gets one fault at its first missing line, not one for each line it lacks.
    static const std::vector<DamageCase> cases = {
        {"one letter of an address in the other case",
         [](PairText& pair) {
             // Only the first letter differs from kAddress2, b for B. The 40 digits still name the
             // same account, so the fault must speak of the letter case and not of another key.
             replaceLine(pair.addresses, 2, "0x2b5AD5c4795c026514f8317c7a215E218DcCD6cF");
         },
         {"addresses.txt line 2: the account of the private key on line 2, but not in its EIP-55 "
          "letter case"}},
        {"an address of another key",
         [](PairText& pair) { replaceLine(pair.addresses, 3, kAddress3); },
         {"addresses.txt line 3: does not belong to the private key on line 3"}},
        {"a key of 63 digits (a leading zero dropped)",
         [](PairText& pair) { replaceLine(pair.keys, 1, kKey1.substr(1)); },
         {"privateKeys.txt line 1: 63 digits, expected 64"}},
        {"a key with an extra byte",
         [](PairText& pair) { replaceLine(pair.keys, 4, "00" + kKey3); },
         {"privateKeys.txt line 4: 66 digits, expected 64"}},
        {"a key with 0x",
         [](PairText& pair) { replaceLine(pair.keys, 2, "0x" + kKey2); },
         {"privateKeys.txt line 2: begins with \"0x\", expected 64 digits alone"}},
        {"a key equal to n",
         [](PairText& pair) { replaceLine(pair.keys, 3, kOrderN); },
         {"privateKeys.txt line 3: not below the group order n, so not a private key"}},
        {"a key of zero",
         [](PairText& pair) { replaceLine(pair.keys, 1, std::string(64, '0')); },
         {"privateKeys.txt line 1: zero, which is not a private key"}},
        {"a key in upper case",
         [](PairText& pair) {
             replaceLine(pair.keys, 3,
                         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140");
         },
         {"privateKeys.txt line 3: upper-case digits, expected lower case"}},
        {"a key with a letter that is no digit",
         [](PairText& pair) { replaceLine(pair.keys, 2, std::string(63, '0') + "g"); },
         {"privateKeys.txt line 2: character 64 is not a hexadecimal digit"}},
        {"swapped address lines",
         [](PairText& pair) {
             pair.addresses = joined({kAddress2, kAddress1, kAddressNMinus1, kAddress3});
         },
         {"addresses.txt line 1: does not belong to the private key on line 1",
          "addresses.txt line 2: does not belong to the private key on line 2"}},
        {"the last line missing in one file",
         [](PairText& pair) {
             pair.keys = joined({kKey1, kKey2, kKeyNMinus1});
         },
         {"privateKeys.txt line 4: missing, the file ends after line 3 but addresses.txt has 4 "
          "lines"}},
        {"an empty file beside a full one",
         [](PairText& pair) { pair.addresses.clear(); },
         {"addresses.txt line 1: missing, the file is empty but privateKeys.txt has 4 lines"}},
        {"a carriage return",
         [](PairText& pair) { replaceLine(pair.addresses, 2, kAddress2 + "\r"); },
         {"addresses.txt line 2: holds a carriage return"}},
        {"Windows line endings in the keys",
         [](PairText& pair) {
             // Three faults and not four: the last line has no line ending, so a file with Windows
             // endings holds no carriage return there.
             pair.keys = joined({kKey1 + "\r", kKey2 + "\r", kKeyNMinus1 + "\r", kKey3});
         },
         {"privateKeys.txt line 1: holds a carriage return",
          "privateKeys.txt line 2: holds a carriage return",
          "privateKeys.txt line 3: holds a carriage return"}},
        {"an empty line",
         [](PairText& pair) { replaceLine(pair.addresses, 2, ""); },
         {"addresses.txt line 2: empty, expected an address"}},
        {"an address without 0x",
         [](PairText& pair) { replaceLine(pair.addresses, 1, kAddress1.substr(2) + "00"); },
         {"addresses.txt line 1: not an address, expected \"0x\" and 40 hexadecimal digits"}},
    };
    // Built once, at the first call, and alive until the process ends, so tests may keep
    // references to its cases while they loop.
    return cases;
}

// Takes the faults by value, so the table's own list stays as it is. It suits only lists with at
// least one fault, since a pair without faults has another summary, and only wallet counts other
// than 1, since the program writes "1 wallet" and this writes "wallets".
std::vector<std::string> withSummary(std::vector<std::string> faults, std::size_t wallets) {
    std::size_t count = faults.size();
    faults.push_back("addresses.txt / privateKeys.txt: " + std::to_string(wallets) + " wallets, " +
                     std::to_string(count) + (count == 1 ? " fault" : " faults"));
    return faults;
}

TEST(CheckPair, TheGoodPairPasses) {
    PairText good;
    // With reads of 5 bytes, even one address of 42 characters is spread over several reads, and
    // three workers must give the same text as one.
    for (unsigned workers : {1u, 3u}) {
        Checked checked = check(PairKind::Targets, good.addresses, good.keys, workers, 5);
        EXPECT_EQ(checked.lines, std::vector<std::string>{
                                     "addresses.txt / privateKeys.txt: 4 wallets, every address "
                                     "matches its key"});
    }
    // Two empty files are a whole pair of 0 wallets. An empty file is a fault only beside one that
    // has lines, as in the damage table.
    Checked empty = check(PairKind::Targets, "", "");
    EXPECT_EQ(empty.lines, std::vector<std::string>{
                               "addresses.txt / privateKeys.txt: 0 wallets, every address matches "
                               "its key"});
}

// How the two files of a pair may end: one line feed each (as other tools and editors write
// them), or on one of them, is a whole pair; anything beyond one stays a fault.
struct Ending {
    // The two endings are added after the last line of the good pair. `wallets` is the count the
    // summary must then give, which is 5 instead of 4 once an ending opens a further line.
    const char* addresses;
    const char* keys;
    std::size_t wallets;
    std::vector<std::string> faults;
};

const std::vector<Ending>& endingTable() {
    static const std::vector<Ending> endings = {
        {"", "", 4, {}},
        {"\n", "\n", 4, {}},
        {"\n", "", 4, {}},
        {"", "\n", 4, {}},
        {"\n\n",
         "\n\n",
         5,
         {"addresses.txt line 5: empty, expected an address",
          "privateKeys.txt line 5: empty, expected 64 hexadecimal digits"}},
        {"\n",
         "\n\n",
         5,
         {"addresses.txt line 5: missing, the file ends after line 4 but privateKeys.txt has 5 "
          "lines"}},
        {"\r\n", "\n", 4, {"addresses.txt line 4: holds a carriage return"}},
        {"\n \n",
         "\n\n",
         5,
         {"addresses.txt line 5: not an address, expected \"0x\" and 40 hexadecimal digits",
          "privateKeys.txt line 5: empty, expected 64 hexadecimal digits"}},
    };
    return endings;
}

// Differs from withSummary in that it also covers a list without faults, whose summary says that
// every address matches instead of giving a count.
std::vector<std::string> endingReport(const Ending& ending) {
    std::vector<std::string> expected = ending.faults;
    std::size_t count = ending.faults.size();
    expected.push_back("addresses.txt / privateKeys.txt: " + std::to_string(ending.wallets) +
                       " wallets, " +
                       (count == 0 ? std::string("every address matches its key")
                                   : std::to_string(count) + (count == 1 ? " fault" : " faults")));
    return expected;
}

TEST(CheckPair, OneFinalLineFeedOnEachTargetIsWholeAndMoreIsAFault) {
    for (const Ending& ending : endingTable()) {
        // Reads of 7 bytes can part the last line from its ending or one line feed from the next,
        // so the end of the file must not be judged by what one read holds.
        for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 20}) {
            // PrintToString writes line feeds and carriage returns as escapes, so a failure shows
            // which ending it was.
            SCOPED_TRACE(testing::Message() << testing::PrintToString(ending.addresses) << " / "
                                            << testing::PrintToString(ending.keys));
            PairText pair;
            Checked checked = check(PairKind::Targets, pair.addresses + ending.addresses,
                                    pair.keys + ending.keys, 2, piece);
            EXPECT_EQ(checked.lines, endingReport(ending));
        }
    }
}

// Reads of a few bytes make lines straddle the reader's refills; several workers make chunks
// finish out of order. Neither may move a fault to another line.
TEST(CheckPair, DamagedPairsAreReportedAtTheirExactLines) {
    for (const DamageCase& damage : damageTable()) {
        for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << damage.name << ", reads of " << piece);
            PairText pair;
            damage.damage(pair);
            Checked checked = check(PairKind::Targets, pair.addresses, pair.keys, 2, piece);
            // The wallet count is taken from the report itself, so this line tests the faults and
            // their order. That the count is 4 for these damages is held by the program's test
            // further down.
            EXPECT_EQ(checked.lines, withSummary(damage.faults, checked.report.wallets));
            EXPECT_EQ(checked.report.faultCount, damage.faults.size());
        }
    }
}

// Enough wallets for three chunks, with faults on both sides of each chunk boundary and more than
// are shown: the first twenty in line order, then the count of the rest.
TEST(CheckPair, FaultsAcrossChunksComeInLineOrderAndBeyondTwentyAreCounted) {
    std::vector<std::string> addresses;
    std::vector<std::string> keys;
    Error error = createSubWallets(3000, [&](std::span<const WalletText> chunk) {
        for (const WalletText& wallet : chunk) {
            // The length comes from the size of the array, so no closing zero byte is needed after
            // the characters.
            addresses.emplace_back(wallet.address, sizeof wallet.address);
            keys.emplace_back(wallet.privateKey, sizeof wallet.privateKey);
        }
        return noError();
    });
    ASSERT_FALSE(error);
    // 24 lines in rising order, which is also the order they must be reported in. 1023 to 1026 and
    // 2047 to 2050 lie around the ends of the first two chunks, and 2999 and 3000 at the end of
    // the last.
    std::vector<std::size_t> damaged = {1,    2,    3,    500,  1000, 1023, 1024, 1025,
                                        1026, 1500, 1700, 1900, 2000, 2047, 2048, 2049,
                                        2050, 2100, 2200, 2300, 2400, 2500, 2999, 3000};
    for (std::size_t line : damaged) addresses[line - 1] = addresses[line % 3000];
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kShownFaults; ++i) {
        expected.push_back("addresses.txt line " + std::to_string(damaged[i]) +
                           ": does not belong to the private key on line " +
                           std::to_string(damaged[i]));
    }
    expected.push_back("... and 4 more faults");
    expected.push_back("addresses.txt / privateKeys.txt: 3000 wallets, 24 faults");
    // With three workers a later chunk may be done before an earlier one, so equal output shows
    // that faults are put in line order and that the cut after twenty comes after that ordering.
    for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        Checked checked = check(PairKind::Targets, joined(addresses), joined(keys), workers);
        EXPECT_EQ(checked.lines, expected);
    }
}

// A line of any length goes through the same small buffers: it is measured, not kept, and the
// lines after it still pair up.
TEST(CheckPair, LinesLongerThanTheReadBufferAreMeasuredAndTheRestStaysInStep) {
    PairText pair;
    // The carriage return is the very last character, number 300001, so it is found only if the
    // whole line is looked through. It is then reported in place of the length.
    replaceLine(pair.keys, 2, std::string(300000, 'f') + "\r");
    // The length must be exact though it is ten times the read size of 100000. The fault speaks of
    // characters, where a short key of the wrong length is told in digits.
    replaceLine(pair.keys, 3, std::string(1000000, '0'));
    replaceLine(pair.addresses, 4, kAddress3 + std::string(700000, 'a'));
    Checked checked = check(PairKind::Targets, pair.addresses, pair.keys, 2, 100000);
    EXPECT_EQ(checked.lines,
              withSummary({"privateKeys.txt line 2: holds a carriage return",
                           "privateKeys.txt line 3: 1000000 characters, expected 64 hexadecimal "
                           "digits",
                           "addresses.txt line 4: not an address, expected \"0x\" and 40 "
                           "hexadecimal digits"},
                          4));
}

TEST(CheckPair, AFailedReadStopsTheCheckWithItsError) {
    PairText pair;
    ReadSource failing = [](std::span<char>) {
        // The count is 0 and the error is set, so the error has to be looked at before the count
        // is taken to mean that there is nothing more to read.
        return platform::ReadCount{0, makeError("read privateKeys.txt: Input/output error")};
    };
    CheckReport report;
    // The addresses can be read without trouble, yet the error of the keys alone must end the
    // check and come back with its text unchanged. The report is not looked at, since after an
    // Error it says nothing about the pair.
    Error error =
        checkPair(PairKind::Targets, memorySource(pair.addresses, 10), failing, {}, report);
    EXPECT_EQ(error.message, "read privateKeys.txt: Input/output error");
}

// ---- The accounts of a recovery phrase
// -----------------------------------------------------------

// Account a "of the phrase" is here the key a + 1, and account 4 has none, so that the check's own
// part is tested apart from the derivation (which phrase_commands_test runs end to end).
bool smallKeyOf(const secp256k1_context*, std::uint32_t account, std::uint8_t* key) {
    // False means that this account has no key. A line held to it can then never match, and is
    // expected to be reported like a line with the wrong key.
    if (account == 4) return false;
    std::memset(key, 0, 32);
    // The key is big-endian, so the last byte holds the small number: account 0 gives kKey1 and
    // account 2 gives kKey3. The cast keeps only the low byte, so account 2147483647 gives 0
    // there, which is not kKey1 and makes the case of the last account a mismatch.
    key[31] = static_cast<std::uint8_t>(account + 1);
    return true;
}

Checked checkAccounts(PairKind kind, const PairText& pair, std::uint32_t first) {
    Checked checked;
    CheckOptions options;
    options.workers = 2;
    options.accounts = {smallKeyOf, first};
    Error error = checkPair(kind, memorySource(pair.addresses), memorySource(pair.keys), options,
                            checked.report);
    EXPECT_FALSE(error) << error.message;
    checked.lines =
        reportLines(kind, kind == PairKind::Targets ? kTargetNames : kBackupNames, checked.report);
    return checked;
}

// Each key against its line's account: a key that is not, an account without a key, and lines past
// the last account are named by line and account; a key that is no key at all is told as such,
// once. Every other fault is found as before, and the summary names the accounts when all match.
TEST(CheckPair, KeysAreHeldToTheAccountsOfAPhrase) {
    const std::string kKey4 = "0000000000000000000000000000000000000000000000000000000000000004";
    const std::string kAddress4 = "0x1efF47bc3a10a45D4B230B5d10E37751FE6AA718";
    // `lines` is the whole expected report with its summary, written out in the cases without
    // faults because their summary names the accounts.
    struct Case {
        const char* name;
        PairText pair;
        std::uint32_t first;
        std::vector<std::string> lines;
    };
    const std::string notAccount = ": not account ";
    const Case cases[] = {
        {"accounts 0 to 1",
         {joined({kAddress1, kAddress2}), joined({kKey1, kKey2})},
         0,
         {"addresses.txt / privateKeys.txt: 2 wallets, every address matches its key, accounts 0 "
          "to 1 of the recovery phrase"}},
        {"account 2 alone",
         {kAddress3, kKey3},
         2,
         {"addresses.txt / privateKeys.txt: 1 wallet, every address matches its key, account 2 of "
          "the recovery phrase"}},
        {"lines one account off",
         {joined({kAddress2, kAddress3}), joined({kKey2, kKey3})},
         0,
         withSummary({"privateKeys.txt line 1" + notAccount + "0 of the recovery phrase",
                      "privateKeys.txt line 2" + notAccount + "1 of the recovery phrase"},
                     2)},
        {"other keys, and an address of another key",
         {joined({kAddress1, kAddress2, kAddressNMinus1, kAddress4}),
          joined({kKey1, kKey2, kKeyNMinus1, kKey3})},
         0,
         withSummary({"privateKeys.txt line 3" + notAccount + "2 of the recovery phrase",
                      "addresses.txt line 4: does not belong to the private key on line 4",
                      "privateKeys.txt line 4" + notAccount + "3 of the recovery phrase"},
                     4)},
        {"an account without a key",
         {joined({kAddress4, kAddress1}), joined({kKey4, kKey1})},
         3,
         withSummary({"privateKeys.txt line 2" + notAccount + "4 of the recovery phrase"}, 2)},
        {"the last account, then past it",
         {joined({kAddress1, kAddress2}), joined({kKey1, kKey2})},
         2147483647u,
         withSummary({"privateKeys.txt line 1" + notAccount + "2147483647 of the recovery phrase",
                      "privateKeys.txt line 2: past the last account of the recovery phrase, "
                      "2147483647"},
                     2)},
        {"past the last account",
         {joined({kAddress1, kAddress2}), joined({kKey1, kKey2})},
         0xFFFFFFFFu,
         withSummary({"privateKeys.txt line 1: past the last account of the recovery phrase, "
                      "2147483647",
                      "privateKeys.txt line 2: past the last account of the recovery phrase, "
                      "2147483647"},
                     2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checked checked = checkAccounts(PairKind::Targets, c.pair, c.first);
        EXPECT_EQ(checked.lines, c.lines);
    }
    // A key not in its stored form is a fault of its form alone.
    PairText upper{kAddress1, "000000000000000000000000000000000000000000000000000000000000000A"};
    // The key is the number 10, which is neither account 0's key nor the one behind kAddress1, yet
    // just the letter case is reported. The parentheses round the vector keep the comma inside its
    // braces from splitting the macro's arguments.
    EXPECT_EQ(
        checkAccounts(PairKind::Targets, upper, 0).lines,
        (std::vector<std::string>{"privateKeys.txt line 1: upper-case digits, expected lower case",
                                  "addresses.txt / privateKeys.txt: 1 wallet, 1 fault"}));
}

// Backups hold earlier batches, of any kind: only the targets are held to the phrase.
TEST(CheckPair, BackupsAreNotHeldToThePhrase) {
    PairText pair;
    Checked checked =
        checkAccounts(PairKind::Backups, {pair.addresses + "\n", pair.keys + "\n"}, 0);
    EXPECT_EQ(checked.report.faultCount, 0u);
    EXPECT_FALSE(checked.report.accountsChecked);
}

// ---- Backups ------------------------------------------------------------------------------------

// Each batch is its lines and a line feed; an empty batch is one empty line.
struct Backups {
    std::string addresses = kAddress1 + "\n" + kAddress2 + "\n" + "\n" + kAddressNMinus1 + "\n";
    std::string keys = kKey1 + "\n" + kKey2 + "\n" + "\n" + kKeyNMinus1 + "\n";
};

TEST(CheckPair, BackupsOfThreeBatchesOneEmptyPass) {
    Backups backups;
    // With reads of 3 bytes, the two line feeds that mark the empty batch can fall into different
    // reads.
    for (std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
        Checked checked = check(PairKind::Backups, backups.addresses, backups.keys, 2, piece);
        EXPECT_EQ(checked.lines, std::vector<std::string>{
                                     "backups: 3 batches, 3 wallets, every address matches its "
                                     "key"});
    }
    // Only empty batches: each is one empty line.
    EXPECT_EQ(
        check(PairKind::Backups, "\n\n", "\n\n").lines,
        std::vector<std::string>{"backups: 2 batches, 0 wallets, every address matches its key"});
    // A file without a single byte holds no batch at all, whereas one line feed alone would be one
    // empty batch.
    EXPECT_EQ(
        check(PairKind::Backups, "", "").lines,
        std::vector<std::string>{"backups: 0 batches, 0 wallets, every address matches its key"});
}

// What the check hands on as proven, for writing out in the same pass: every wallet in line order
// (not the empty lines between backed-up batches) while no fault has been found, and none once one
// has; an error of the receiver stops the check with it.
TEST(CheckPair, ProvenWalletsAreHandedOnInOrderUntilAFault) {
    // `lines` left empty together with `faulty` means that the exact list is not fixed, and the
    // loop below then tests only its limits.
    struct Case {
        const char* name;
        PairKind kind;
        std::string addresses, keys;
        std::vector<std::uint64_t> lines;  // the lines handed on
        bool faulty;
    };
    Batch many = knownBatch(5000, 1);
    std::vector<std::uint64_t> all(5000);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i + 1;
    std::vector<std::string> damaged = many.addresses;
    std::swap(damaged[4000], damaged[4001]);
    Backups backups;
    const Case cases[] = {
        {"a good pair across chunks", PairKind::Targets, joined(many.addresses), joined(many.keys),
         all, false},
        {"backups, the empty batch passed over",
         PairKind::Backups,
         backups.addresses,
         backups.keys,
         {1, 2, 4},
         false},
        {"a fault on line 4001", PairKind::Targets, joined(damaged), joined(many.keys), {}, true},
        // One final line feed each is a whole pair, as editors and other tools write it (the
        // endings beyond it are CheckPair.OneFinalLineFeedOnEachTargetIsWholeAndMoreIsAFault's).
        {"a final line feed", PairKind::Targets, joined(many.addresses) + "\n",
         joined(many.keys) + "\n", all, false},
    };
    for (const Case& c : cases) {
        for (unsigned workers : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            std::vector<std::uint64_t> lines;
            bool matches = true;
            CheckOptions options;
            options.workers = workers;
            // The views are compared during the call and not kept. The vector is filled without a
            // lock, so the check has to make these calls one at a time, whatever the number of
            // workers.
            options.proven = [&](std::uint64_t line, std::string_view address,
                                 std::string_view key) {
                lines.push_back(line);
                // Only the targets come from `many`; the backups hold other wallets, so for them
                // the line numbers alone are compared. The damaged pair is compared with the
                // undamaged addresses, so a swapped one that got through would show up.
                if (c.kind == PairKind::Targets) {
                    matches = matches && address == many.addresses[line - 1] &&
                              key == many.keys[line - 1];
                }
                return noError();
            };
            CheckReport report;
            ASSERT_FALSE(checkPair(c.kind, memorySource(c.addresses, 4096),
                                   memorySource(c.keys, 4096), options, report));
            EXPECT_EQ(report.faultCount > 0, c.faulty);
            EXPECT_TRUE(matches);
            if (c.faulty && c.lines.empty()) {
                // Only lines before the fault's chunk may have come, and none after it.
                EXPECT_LT(lines.size(), 4001u);
                for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], i + 1);
            } else {
                EXPECT_EQ(lines, c.lines);
            }
        }
    }
    // The receiver's error ends the check there.
    std::uint64_t given = 0;
    CheckOptions options;
    options.proven = [&](std::uint64_t, std::string_view, std::string_view) {
        // Fails at the tenth call and at no other, so a count of exactly 10 afterwards shows that
        // no wallet was handed on after the error.
        return ++given == 10 ? makeError("disk full") : noError();
    };
    CheckReport report;
    Error error = checkPair(PairKind::Targets, memorySource(joined(many.addresses)),
                            memorySource(joined(many.keys)), options, report);
    EXPECT_EQ(error.message, "disk full");
    EXPECT_EQ(given, 10u);
}

TEST(CheckPair, BackupsThatSplitIntoDifferentBatchesAreReported) {
    Backups backups;
    // The keys' backup has a boundary (an empty batch) after the first wallet that the addresses'
    // backup lacks.
    backups.keys = kKey1 + "\n" + "\n" + kKey2 + "\n" + "\n" + kKeyNMinus1 + "\n";
    Checked checked = check(PairKind::Backups, backups.addresses, backups.keys);
    // An ASSERT, because the lines below read the first and the last entry and need at least one
    // fault and a summary.
    ASSERT_GE(checked.lines.size(), 2u);
    EXPECT_EQ(checked.lines[0],
              "privateKeys.txt-backup.txt line 2: an empty line (an empty batch) that "
              "addresses.txt-backup.txt does not have");
    EXPECT_EQ(checked.lines.back().find("backups: "), 0u);
    EXPECT_GT(checked.report.faultCount, 0u);

    // A backup cut short of its last line feed.
    backups = Backups{};
    // Takes off the final line feed of the addresses. For a target that is the usual form, for a
    // backup it is a fault, but the last wallet is still checked and counted, so the summary keeps
    // 3 batches and 3 wallets.
    backups.addresses.pop_back();
    EXPECT_EQ(check(PairKind::Backups, backups.addresses, backups.keys).lines,
              (std::vector<std::string>{"addresses.txt-backup.txt line 4: no line feed after the "
                                        "last line, expected one after every batch",
                                        "backups: 3 batches, 3 wallets, 1 fault"}));
}

#ifndef _WIN32
// ---- The program --------------------------------------------------------------------------------

namespace fs = std::filesystem;

// `program` can be replaced, so the same helper also runs the main program with its check command,
// or a copy that a test has put in a directory of its own.
ChildResult runCheck(const std::vector<std::string>& arguments, const std::string& cwd = "",
                     const std::string& program = QUILLMERE_CHECK_EXECUTABLE) {
    return runProgram(program, arguments, cwd);
}

// A regular expression for the date and time that open a fatal message, with the space that
// follows them. It is put in front of a pattern for the rest of the line.
const std::string kFatalForm = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

void writePair(const std::string& directory, const PairText& pair) {
    writeText(directory + "/addresses.txt", pair.addresses);
    writeText(directory + "/privateKeys.txt", pair.keys);
}

// What the program prints for each damaged pair, and that no key, nor a part of one, is ever in
// what it prints.
TEST(CheckProgram, DamagedPairsEndWithStatusOneAndNeverShowAKey) {
    for (const DamageCase& damage : damageTable()) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        PairText pair;
        damage.damage(pair);
        writePair(dir.path, pair);
        ChildResult result = runCheck({dir.path});
        // The statuses told apart in these tests are 0 when nothing is wrong, 1 when the files
        // were checked and have faults, and 2 when the check could not be made.
        EXPECT_TRUE(result.exitedWith(1)) << result.status << result.err;
        // An ASSERT, since the next line takes one off the size, which would wrap round if the
        // output were empty.
        ASSERT_TRUE(result.out.ends_with("\n")) << result.out;
        std::vector<std::string> expected = lines(result.out.substr(0, result.out.size() - 1));
        ASSERT_FALSE(expected.empty());
        // No backups were written, so the last line says so. It is taken off to leave the report
        // on the pair alone.
        EXPECT_EQ(expected.back(), "backups: none");
        expected.pop_back();
        // 4 wallets for each damage, also where one file has three lines or none: the count
        // follows the longer file.
        EXPECT_EQ(expected, withSummary(damage.faults, 4)) << result.out;
        EXPECT_EQ(result.err, "");
        for (const std::string& key : lines(pair.keys)) {
            // Shorter lines have no part of 16 characters to look for, and size() - 16 below would
            // wrap round for them.
            if (key.size() < 16) continue;
            // Looks for the whole key and for its first and last 16 characters, so a message that
            // quotes only a shortened key fails as well.
            for (const std::string& part : {key, key.substr(0, 16), key.substr(key.size() - 16)}) {
                EXPECT_EQ(result.out.find(part), std::string::npos) << part;
                EXPECT_EQ(result.err.find(part), std::string::npos) << part;
            }
        }
    }
}

// Both programs, on the pair's files as an editor or another tool leaves them: silent about one
// final line feed each, a fault beyond it.
TEST(CheckProgram, OneFinalLineFeedOnEachFileIsWholeAndSaysNothingOfIt) {
    for (const Ending& ending : endingTable()) {
        for (bool viaQuillmere : {false, true}) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(ending.addresses) << " / "
                                            << testing::PrintToString(ending.keys)
                                            << (viaQuillmere ? ", quillmere check" : ""));
            TempDir dir;
            PairText pair;
            pair.addresses += ending.addresses;
            pair.keys += ending.keys;
            writePair(dir.path, pair);
            ChildResult result = viaQuillmere
                                     ? runCheck({"check", dir.path}, "", QUILLMERE_EXECUTABLE)
                                     : runCheck({dir.path});
            // An ending that the table lists without faults must give status 0, so the extra line
            // feed may change neither the status nor the text.
            EXPECT_TRUE(result.exitedWith(ending.faults.empty() ? 0 : 1)) << result.status;
            std::string expected;
            for (const std::string& line : endingReport(ending)) expected += line + "\n";
            EXPECT_EQ(result.out, expected + "backups: none\n");
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST(CheckProgram, AGoodPairAndItsBackupsEndWithStatusZero) {
    TempDir dir;
    writePair(dir.path, PairText{});
    Backups backups;
    writeText(dir.file("addresses.txt-backup.txt"), backups.addresses);
    writeText(dir.file("privateKeys.txt-backup.txt"), backups.keys);
    ChildResult result = runCheck({dir.path});
    EXPECT_TRUE(result.exitedWith(0)) << result.status;
    EXPECT_EQ(result.out,
              "addresses.txt / privateKeys.txt: 4 wallets, every address matches its key\n"
              "backups: 3 batches, 3 wallets, every address matches its key\n");
    EXPECT_EQ(result.err, "");
}

// Without DIR it checks the targets beside itself, where the program stores them, and the backups
// in the working directory, where the program appends them.
TEST(CheckProgram, WithoutADirectoryTheTargetsAreBesideItAndTheBackupsInTheWorkingDirectory) {
    TempDir root;
    std::string app = root.file("app");
    std::string work = root.file("work");
    fs::create_directory(app);
    fs::create_directory(work);
    // The program looks for the targets beside its own file, so it has to be copied: run from
    // where it was built, it would not look in `app`.
    fs::copy_file(QUILLMERE_CHECK_EXECUTABLE, app + "/quillmere-check");
    writePair(app, PairText{});
    Backups backups;
    backups.keys.pop_back();  // a fault that shows which backups were read
    writeText(work + "/addresses.txt-backup.txt", backups.addresses);
    writeText(work + "/privateKeys.txt-backup.txt", backups.keys);
    ChildResult result = runCheck({}, work, app + "/quillmere-check");
    // The targets are whole, so the status of 1 comes from the backups alone: a fault in either of
    // the two is enough.
    EXPECT_TRUE(result.exitedWith(1)) << result.status;
    EXPECT_EQ(result.out,
              "addresses.txt / privateKeys.txt: 4 wallets, every address matches its key\n"
              "privateKeys.txt-backup.txt line 4: no line feed after the last line, expected one "
              "after every batch\n"
              "backups: 3 batches, 3 wallets, 1 fault\n");
}

// A file that is not there or cannot be read: the fatal form on standard error, status 2, and
// nothing on standard output.
TEST(CheckProgram, FilesThatCannotBeReadEndWithStatusTwo) {
    // DIR in `message` stands for the temporary directory, whose path is known only once the case
    // runs.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> setUp;
        std::string message;
    };
    const Case cases[] = {
        {"no wallet files at all", [](const TempDir&) {},
         "Failed to check the wallet files: open DIR/addresses.txt: No such file or directory"},
        {"the keys missing beside the addresses",
         [](const TempDir& dir) { writeText(dir.file("addresses.txt"), PairText{}.addresses); },
         "Failed to check the wallet files: open DIR/privateKeys.txt: No such file or directory"},
        {"a file that cannot be read",
         [](const TempDir& dir) {
             writeText(dir.file("addresses.txt"), PairText{}.addresses);
             // A directory in the place of the file cannot be read as a file by any user, whereas
             // taking away permissions would not stop a run as root.
             fs::create_directory(dir.file("privateKeys.txt"));
         },
         "Failed to check the wallet files: open DIR/privateKeys.txt: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setUp(dir);
        ChildResult result = runCheck({dir.path});
        EXPECT_TRUE(result.exitedWith(2)) << result.status;
        std::string message = std::regex_replace(c.message, std::regex("DIR"), dir.path);
        // The pattern allows one line and no more, since the dot does not match a line feed. The
        // message is looked for as plain text, so characters of the path have no special meaning
        // in it.
        EXPECT_TRUE(std::regex_match(result.err, std::regex(kFatalForm + ".*\n")) &&
                    result.err.find(message) != std::string::npos)
            << result.err;
        EXPECT_EQ(result.out, "");
    }

    // At most one directory is taken. A wrong call prints the usage without the date and time that
    // a failed check has.
    ChildResult usage = runCheck({"one", "two"});
    EXPECT_TRUE(usage.exitedWith(2));
    EXPECT_EQ(usage.err,
              "Usage: quillmere-check [DIR]\nquillmere-check takes no options; to check "
              "against a recovery phrase, run: quillmere check [DIR] --mnemonic FILE\n");
}

// Options are options, never folder names; a phrase given to quillmere-check is pointed to the
// command that takes one, and never shown.
TEST(CheckProgram, TakesItsOptionsAndPointsToTheCheckAgainstAPhrase) {
    TempDir dir;
    WorkingDirectory here(dir.path);
    const std::string pointer = "quillmere check [DIR] --mnemonic FILE";
    for (const std::string help : {"--help", "-h"}) {
        ChildResult result = runCheck({help}, dir.path);
        EXPECT_TRUE(result.exitedWith(0)) << help;
        EXPECT_TRUE(result.out.starts_with("Usage: quillmere-check [DIR]\n")) << result.out;
        EXPECT_NE(result.out.find(pointer), std::string::npos);
    }
    for (const std::string version : {"--version", "-V"}) {
        ChildResult result = runCheck({version}, dir.path);
        EXPECT_TRUE(result.exitedWith(0)) << version;
        EXPECT_TRUE(result.out.starts_with("quillmere ")) << result.out;
    }
    // A widely published test phrase, passed below as one single argument, as if it had been typed
    // in place of a directory.
    const std::string phrase = "test test test test test test test test test test test junk";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{dir.path, "--mnemonic", "p.txt"},
          std::vector<std::string>{"--mnemonic", "p.txt"}, std::vector<std::string>{phrase}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        ChildResult result = runCheck(arguments, dir.path);
        EXPECT_TRUE(result.exitedWith(2));
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(pointer), std::string::npos) << result.err;
        // Two neighbouring words are enough to fail here, so an error that quotes only the
        // beginning of the argument is caught too.
        EXPECT_EQ(result.err.find("test test"), std::string::npos) << result.err;
    }
    // None of these calls may leave a file or folder behind, such as one named after an option.
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{});
}

// One backup without the other is a fault in the backups, and the pair is still checked.
TEST(CheckProgram, ALoneBackupIsAFaultAndThePairIsStillChecked) {
    for (bool keysAlone : {true, false}) {
        SCOPED_TRACE(keysAlone);
        TempDir dir;
        writePair(dir.path, PairText{});
        if (keysAlone) {
            writeText(dir.file("privateKeys.txt-backup.txt"), Backups{}.keys);
        } else {
            writeText(dir.file("addresses.txt-backup.txt"), Backups{}.addresses);
        }
        ChildResult result = runCheck({dir.path});
        EXPECT_TRUE(result.exitedWith(1)) << result.status << result.err;
        // The pair's line must read as if there were no backups at all, and the backups' line
        // names the file that is there first and then the missing one.
        EXPECT_EQ(result.out, keysAlone
                                  ? "addresses.txt / privateKeys.txt: 4 wallets, every address "
                                    "matches its key\nbackups: privateKeys.txt-backup.txt "
                                    "has no addresses.txt-backup.txt beside it\n"
                                  : "addresses.txt / privateKeys.txt: 4 wallets, every address "
                                    "matches its key\nbackups: addresses.txt-backup.txt has "
                                    "no privateKeys.txt-backup.txt beside it\n");
        EXPECT_EQ(result.err, "");
    }
}

// A run that stopped while storing left a pair that may be half stored: the check says so and
// what to do, judges nothing, and changes no file, so that Quillmere can still finish the batch.
TEST(CheckProgram, AnUnfinishedStoreIsNotCheckedButNamed) {
    // Regular expressions for the path at which the store is made to crash. The closing $ keeps
    // the second from matching addresses.txt-backup.txt, whose path goes on after the name.
    const char* crashes[] = {"quillmere-commit\\.tmp$", "addresses\\.txt$"};
    for (const char* where : crashes) {
        SCOPED_TRACE(where);
        TempDir dir;
        writePair(dir.path, PairText{});
        writeText(dir.file("addresses.txt-backup.txt"), Backups{}.addresses);
        writeText(dir.file("privateKeys.txt-backup.txt"), Backups{}.keys);
        fs::permissions(dir.file("privateKeys.txt-backup.txt"),
                        fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(dir.file("privateKeys.txt"),
                        fs::perms::owner_read | fs::perms::owner_write);
        platform::testing::FileCall call = std::string(where).starts_with("quillmere")
                                               ? platform::testing::FileCall::Open
                                               : platform::testing::FileCall::Move;
        // The crash ends a whole process, so the store runs in a child. The plan is set inside it
        // and does not reach the test's own file calls.
        ChildResult dead = runInChild(
            [&] {
                PlanScope scope({{call, where, call == platform::testing::FileCall::Open ? 2 : 1,
                                  Action::Crash}});
                createWalletsAt(5, dir.path, dir.path);
            },
            "", dir.path);
        // Shows that the planned crash was really reached. Had the store run to its end, there
        // would be nothing unfinished and the rest of the test would prove nothing.
        ASSERT_TRUE(dead.exitedWith(kCrashStatus)) << dead.err;
        // Taken after the crash and before the check, so the comparison below covers exactly what
        // the check itself might change.
        auto before = snapshot(dir.path);
        ChildResult result = runCheck({dir.path});
        EXPECT_TRUE(result.exitedWith(2)) << result.status;
        EXPECT_TRUE(std::regex_match(
            result.err, std::regex(kFatalForm +
                                   "Failed to check the wallet files: a batch was "
                                   "being stored in " +
                                   dir.path + " when Quillmere stopped; run: quillmere recover " +
                                   dir.path + "; then check again\n")))
            << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(snapshot(dir.path), before);

        // The command it names, run exactly as it stands, settles the store; then the check checks.
        TempDir mine;
        User user{QUILLMERE_EXECUTABLE, dir.path, mine.path, {}, {}, false};
        // The command is cut out of the message itself and not rebuilt here, so an instruction
        // that does not work when copied fails the test.
        std::optional<std::string> named = commandAfter("run: ", result.err);
        ASSERT_TRUE(named) << result.err;
        ChildResult recovered = runAsTyped(*named, user);
        EXPECT_TRUE(recovered.exitedWith(0)) << recovered.err;
        ChildResult checked = runCheck({dir.path});
        EXPECT_TRUE(checked.exitedWith(0)) << checked.out << checked.err;
    }
}

// A pair moved to cold storage leaves its backups behind: they are checked, and the pair is said to
// be none.
TEST(CheckProgram, BackupsLeftBehindByAPairInColdStorageAreChecked) {
    TempDir dir;
    writeText(dir.file("addresses.txt-backup.txt"), Backups{}.addresses);
    writeText(dir.file("privateKeys.txt-backup.txt"), Backups{}.keys);
    // A missing pair is accepted because there are backups to check. With no wallet files at all,
    // the same missing addresses.txt ends with status 2, as tested above.
    ChildResult result = runCheck({dir.path});
    EXPECT_TRUE(result.exitedWith(0)) << result.status << result.err;
    EXPECT_EQ(result.out,
              "addresses.txt / privateKeys.txt: none\n"
              "backups: 3 batches, 3 wallets, every address matches its key\n");
}

// While another copy stores there, the check waits for it and says so, then checks what it left.
TEST(CheckProgram, WaitsWhileAnotherCopyStores) {
    TempDir dir;
    writePair(dir.path, PairText{});
    platform::DirectoryLock lock;
    // Starts as true, so finding it false afterwards shows that the call set it and that the lock
    // was really gained.
    bool busy = true;
    ASSERT_FALSE(platform::tryLockDirectory(dir.path, lock, busy));
    ASSERT_FALSE(busy);
    // The lock has to be given back by a second thread, since runCheck comes back only when the
    // program has ended and the program is waiting for that lock. The delay gives it time to start
    // and meet the lock.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        platform::unlockDirectory(lock);
    });
    ChildResult result = runCheck({dir.path});
    // A std::thread that is still joinable when it is destroyed ends the whole process, and the
    // thread uses `lock` by reference, so it must be done before either goes out of scope.
    release.join();
    EXPECT_TRUE(result.exitedWith(0)) << result.err;
    // The notice goes to standard error, so standard output holds the report alone and reads the
    // same with or without the wait.
    EXPECT_EQ(result.err,
              "Waiting for another Quillmere to finish storing in " + dir.path + "...\n");
    EXPECT_EQ(result.out,
              "addresses.txt / privateKeys.txt: 4 wallets, every address matches its "
              "key\nbackups: none\n");
}

// End to end: a batch of 10,000 made through the menu, as a person makes it, then checked; then a
// second batch, so that the first is checked in the backups.
TEST(CheckProgram, ABatchMadeThroughTheMenuPasses) {
    TempDir root;
    std::string app = root.file("app");
    std::string work = root.file("work");
    std::string bin = root.file("bin");
    for (const std::string& directory : {app, work, bin}) fs::create_directory(directory);
    fs::copy_file(QUILLMERE_EXECUTABLE, app + "/quillmere");
    fs::copy_file(QUILLMERE_CHECK_EXECUTABLE, app + "/quillmere-check");

    // The order matters: the second, small batch takes the place of the 10000 in the targets, and
    // the large one is then found in the backups.
    for (const char* count : {"10000", "3"}) {
        SCOPED_TRACE(count);
        // PATH names only the empty `bin`, so the run cannot come to depend on programs that
        // happen to be installed on the machine.
        PtySession run = startInPty({app + "/quillmere", work, {{"PATH", bin}, {"TERM", "xterm"}}});
        // Takes the output up to and including the text, so the next call looks only at what comes
        // later. The second wait for "Exit" therefore needs the menu to be drawn again.
        auto shows = [&](std::string_view text, Duration timeout = kOutputWait) {
            return run.takeThrough(text, timeout).ends_with(text);
        };
        ASSERT_TRUE(shows("Exit"));
        run.send("\r");
        ASSERT_TRUE(shows(kCountPrompt));
        // The prompt can be on the screen before the terminal has changed its mode, so the count
        // is typed only once line input is on. The same holds further down, where single keys must
        // be on before "q" is sent.
        ASSERT_TRUE(run.waitForLineMode(true));
        run.send(std::string(count) + "\r");
        // This wait spans the making and storing of the whole batch, so it has a time limit of its
        // own in place of kOutputWait.
        ASSERT_TRUE(shows("Press any key to return to the menu...", Duration(240000)));
        ASSERT_TRUE(run.waitForLineMode(false));
        run.send("q");
        ASSERT_TRUE(shows("Exit"));
        // Escape at the menu must end the program in the ordinary way, with status 0. The check
        // starts only after that, when nothing is being stored any more.
        run.send("\x1b");
        ASSERT_TRUE(run.finish());
        ASSERT_TRUE(run.exitedWith(0));

        ChildResult result = runCheck({}, work, app + "/quillmere-check");
        EXPECT_TRUE(result.exitedWith(0)) << result.out << result.err;
        // Turned into a string because `count` is a pointer, and comparing it with the literal
        // directly would compare addresses.
        if (std::string(count) == "10000") {
            EXPECT_EQ(result.out,
                      "addresses.txt / privateKeys.txt: 10000 wallets, every address matches its "
                      "key\nbackups: none\n");
        } else {
            // The 10000 wallets of the first round now count as one batch of the backups, and the
            // same summary wording uses the singular for it.
            EXPECT_EQ(result.out,
                      "addresses.txt / privateKeys.txt: 3 wallets, every address matches its key\n"
                      "backups: 1 batch, 10000 wallets, every address matches its key\n");
        }
    }
}
#endif

}  // namespace
