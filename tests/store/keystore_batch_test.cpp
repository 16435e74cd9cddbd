// Keystore batches: every file opens to its key under the batch's one derivation, is its owner's
// alone and named as geth names it; a failure, an interrupt or a kill at any chosen file call
// leaves the folder with all of the batch or none of it once recovered, and nothing of ours.
#include "keystore_batch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "ethereum.h"
#include "fault_plan.h"
#include "hex.h"
#include "hmac.h"
#include "platform.h"
#include "support.h"

namespace {

using platform::testing::FileCall;

constexpr std::string_view kPassword = "correct horse battery staple";

KeystorePassword passwordOf(std::string_view text) {
    KeystorePassword password;
    password.text = SecretBuffer<char>(text.size());
    std::copy(text.begin(), text.end(), password.text.data());
    password.length = text.size();
    return password;
}

// Keys 1000 + i: known, so that each file can be held to its own.
Error knownKeys(unsigned, const secp256k1_context*, std::size_t first,
                std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    for (std::size_t i = 0; i * 32 < out.size(); ++i) {
        std::uint64_t value = 1000 + first + i;
        for (int b = 0; b < 8; ++b)
            out[32 * i + 31 - b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    return noError();
}

KeystoreBatchResult writeBatch(const std::string& dir, std::size_t count, unsigned workers = 0) {
    return writeKeystoreBatch(
        dir, dir, count, passwordOf(kPassword), lightScrypt(), knownKeys, [](std::string_view) {},
        workers);
}

// The keys the folder's keystores hold, each opened with the password (derived once, as the batch
// shares one salt) and held to its name; one file is opened as openKeystore opens it.
std::set<std::uint64_t> keysIn(const std::string& dir) {
    std::set<std::uint64_t> keys;
    std::set<std::string> salts;
    SecretBuffer<std::uint8_t> derived(kKeystoreDerivedSize);
    std::span<std::uint8_t, kKeystoreDerivedSize> dk(derived.items);
    SecretBuffer<std::uint8_t> key(32);
    CurveContextResult context = newCurveContext();
    bool first = true;
    for (const std::string& name : listDir(dir)) {
        EXPECT_TRUE(name.starts_with("UTC--")) << name;
#ifndef _WIN32
        // On Windows the owner-only access list stands for it, which the platform's tests show.
        EXPECT_EQ(modeOf(dir + "/" + name) & 0777, 0600u) << name;
#endif
        KeystoreFileRead read = readKeystoreFile(dir + "/" + name);
        EXPECT_FALSE(read.error) << read.error.message;
        if (read.error) continue;
        if (first) {
            OpenedKeystore opened = openKeystore(dir + "/" + name, bytesOf(kPassword));
            EXPECT_FALSE(opened.error) << opened.error.message;
            EXPECT_FALSE(deriveKeystoreKey(bytesOf(kPassword), read.fields.kdf, dk));
            first = false;
        }
        salts.insert(toHex(read.fields.kdf.salt));
        EXPECT_TRUE(keystoreMacMatches(read.fields, dk)) << name;
        openKeystoreKey(read.fields, dk, std::span<std::uint8_t, 32>(key.items));
        std::array<std::uint8_t, 20> named{}, account{};
        EXPECT_TRUE(addressInKeystoreName(name, named));
        EXPECT_TRUE(accountOfKey(context.context.get(),
                                 std::span<const std::uint8_t, 32>(key.items), account));
        EXPECT_EQ(account, named) << name;
        EXPECT_TRUE(read.fields.address && named == *read.fields.address) << name;
        std::uint64_t value = 0;
        for (int b = 0; b < 8; ++b) value |= std::uint64_t{key[31 - b]} << (8 * b);
        keys.insert(value);
    }
    EXPECT_LE(salts.size(), 1u);  // one salt for the batch
    return keys;
}

std::set<std::uint64_t> expectedKeys(std::size_t count) {
    std::set<std::uint64_t> keys;
    for (std::size_t i = 0; i < count; ++i) keys.insert(1000 + i);
    return keys;
}

TEST(KeystoreBatch, EveryFileOpensToItsKeyUnderOneDerivation) {
    ASSERT_FALSE(startSodium());
    for (unsigned workers : {1u, 4u}) {
        TempDir dir;
        // More than one chunk, so several workers share the batch.
        KeystoreBatchResult result = writeBatch(dir.path, 150, workers);
        ASSERT_FALSE(result.error) << result.error.message;
        EXPECT_FALSE(result.interrupted);
        EXPECT_EQ(result.kdf, "scrypt n=4096");
        EXPECT_EQ(keysIn(dir.path), expectedKeys(150));
        // Every file its own IV and id; one time, the batch's, in every name.
        std::set<std::string> ivs, ids, times;
        for (const std::string& name : listDir(dir.path)) {
            KeystoreFileRead read = readKeystoreFile(dir.file(name));
            ivs.insert(toHex(read.fields.iv));
            ids.insert(read.fields.id);
            times.insert(name.substr(0, name.rfind("--")));
        }
        EXPECT_EQ(ivs.size(), 150u);
        EXPECT_EQ(ids.size(), 150u);
        EXPECT_EQ(times.size(), 1u);
    }
}

TEST(KeystoreBatch, NamesAsGethDoes) {
    std::array<std::uint8_t, 20> address{};
    for (std::size_t i = 0; i < 20; ++i) address[i] = static_cast<std::uint8_t>(0xA0 + i);
    // 2026-12-18 07:45:12.000000042 UTC, and the first moment of 1970.
    EXPECT_EQ(keystoreFileName(1797579912000000042, address),
              "UTC--2026-12-18T07-45-12.000000042Z--a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
    EXPECT_EQ(keystoreFileName(0, address).substr(0, 37), "UTC--1970-01-01T00-00-00.000000000Z--");
    std::array<std::uint8_t, 20> back{};
    EXPECT_TRUE(addressInKeystoreName(keystoreFileName(0, address), back));
    EXPECT_EQ(back, address);
    EXPECT_FALSE(addressInKeystoreName("867df932-8f89-4cf0-8f19-f3a8ce34fddb", back));
}

// A call that fails anywhere before the last name is given leaves the folder as it was.
TEST(KeystoreBatch, AFailedCallLeavesTheFolderAsItWas) {
    ASSERT_FALSE(startSodium());
    const PlannedFault faults[] = {
        {FileCall::Open, "quillmere-new$", 3}, {FileCall::Write, "quillmere-new$", 5},
        {FileCall::Sync, "quillmere-new$", 1}, {FileCall::SyncDirectory, "", 1},
        {FileCall::Open, "placing$", 1},       {FileCall::Sync, "placing$", 1},
    };
    for (const PlannedFault& fault : faults) {
        SCOPED_TRACE(std::to_string(static_cast<int>(fault.call)) + " " + fault.where);
        TempDir dir;
        writeText(dir.file("other tool's file"), "kept");
        KeystoreBatchResult result;
        {
            PlanScope plan({fault});
            result = writeBatch(dir.path, 8, 1);
            EXPECT_TRUE(plan.allReached());
        }
        EXPECT_TRUE(result.error);
        EXPECT_NE(result.error.message.find("injected fault"), std::string::npos)
            << result.error.message;
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"other tool's file"});
    }
}

#ifndef _WIN32
// Killed at any of these calls, a batch is settled by the recovery into all of its files or none,
// and nothing of ours stays: a kill before the mark is whole undoes it, one after finishes it.
TEST(KeystoreBatch, AKillAtAChosenCallSettlesIntoAllOrNothing) {
    ASSERT_FALSE(startSodium());
    struct Case {
        PlannedFault kill;
        bool all;
    };
    const Case cases[] = {
        {{FileCall::Open, "quillmere-new$", 4, Action::Crash}, false},
        {{FileCall::Write, "quillmere-new$", 1, Action::Crash}, false},
        {{FileCall::Sync, "quillmere-new$", 6, Action::Crash}, false},
        {{FileCall::SyncDirectory, "", 1, Action::Crash}, false},
        {{FileCall::Write, "placing$", 1, Action::Crash}, false},
        {{FileCall::SyncDirectory, "", 2, Action::Crash}, true},
        {{FileCall::Link, "UTC--[^/]*$", 1, Action::Crash}, true},
        {{FileCall::Link, "UTC--[^/]*$", 4, Action::Crash}, true},
        {{FileCall::SyncDirectory, "", 3, Action::Crash}, true},
        {{FileCall::Remove, "placing$", 1, Action::Crash}, true},
    };
    for (const Case& c : cases) {
        for (bool byNextBatch : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.kill.call)) + " " + c.kill.where + " #" +
                         std::to_string(c.kill.occurrence) + (byNextBatch ? ", next batch" : ""));
            TempDir dir;
            ChildResult child = runInChild(
                [&] {
                    PlanScope plan({c.kill});
                    (void)writeBatch(dir.path, 6, 1);
                },
                "");
            ASSERT_TRUE(child.exitedWith(kCrashStatus)) << child.status;
            EXPECT_TRUE(keystoreBatchLeftovers(dir.path) || c.kill.call == FileCall::Open);
            std::string said;
            if (byNextBatch) {
                // The next batch settles it first, then makes its own: told apart by their keys'
                // count, as both batches hold the same keys.
                KeystoreBatchResult next = writeBatch(dir.path, 2, 1);
                ASSERT_FALSE(next.error) << next.error.message;
                said = next.stopped;
                std::size_t files = listDir(dir.path).size();
                EXPECT_EQ(files, c.all ? 8u : 2u);
            } else {
                KeystoreRecoveryResult recovered =
                    recoverKeystoreBatch(dir.path, dir.path, [](std::string_view) {});
                ASSERT_FALSE(recovered.error) << recovered.error.message;
                said = recovered.said;
                EXPECT_EQ(keysIn(dir.path), c.all ? expectedKeys(6) : std::set<std::uint64_t>{});
            }
            if (c.all) {
                EXPECT_EQ(said,
                          "finished the batch a stopped run left in " + dir.path + ": 6 keystores");
            } else if (!said.empty()) {
                EXPECT_TRUE(said.starts_with("undid the batch a stopped run left in " + dir.path))
                    << said;
            }
            for (const std::string& name : listDir(dir.path))
                EXPECT_TRUE(name.starts_with("UTC--"));
            EXPECT_FALSE(keystoreBatchLeftovers(dir.path));
        }
    }
}

// An interrupt while the files are written, or while they take their names, undoes the batch:
// the folder is as it was.
TEST(KeystoreBatch, AnInterruptLeavesTheFolderAsItWas) {
    ASSERT_FALSE(startSodium());
    const PlannedFault interrupts[] = {
        {FileCall::Sync, "quillmere-new$", 3, Action::Signal, SIGINT},
        {FileCall::Link, "UTC--[^/]*$", 3, Action::Signal, SIGTERM},
    };
    for (const PlannedFault& interrupt : interrupts) {
        SCOPED_TRACE(std::to_string(static_cast<int>(interrupt.call)));
        TempDir dir;
        writeText(dir.file("keep"), "x");
        ChildResult child = runInChild(
            [&] {
                platform::initProcess();
                platform::deferInterrupts();
                PlanScope plan({interrupt});
                KeystoreBatchResult result = writeBatch(dir.path, 6, 1);
                std::_Exit(result.interrupted && !result.error ? 3 : 4);
            },
            "");
        EXPECT_TRUE(child.exitedWith(3)) << child.status << child.err;
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"keep"});
    }
}

#endif

// A file of the name a keystore is to take is never replaced: finishing a batch stops there and
// says so, the other file as it was.
TEST(KeystoreBatch, NeverReplacesAFileOfTheSameName) {
    TempDir dir;
    const std::string name = "UTC--2026-01-01T00-00-00.000000000Z--" + std::string(40, 'a');
    writePrivateText(dir.file(name), "another tool's keystore");
    writePrivateText(dir.file("." + name + ".quillmere-new"), "{}");
    writePrivateText(dir.file(".quillmere-keystores-placing"), "1\n");
    KeystoreRecoveryResult result =
        recoverKeystoreBatch(dir.path, dir.path, [](std::string_view) {});
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error.message.find(name + " exists already and is no file of this batch"),
              std::string::npos)
        << result.error.message;
    EXPECT_EQ(readText(dir.file(name)), "another tool's keystore");
}

TEST(OpenKeystore, RefusesAWrongPasswordAndAChangedFile) {
    ASSERT_FALSE(startSodium());
    TempDir dir;
    ASSERT_FALSE(writeBatch(dir.path, 1).error);
    std::string path = dir.file(listDir(dir.path).front());
    EXPECT_EQ(openKeystore(path, bytesOf("not it")).error.message,
              path + ": the password does not open it");
    std::string text = readText(path);
    std::size_t at = text.find("\"ciphertext\":\"") + 14;
    text[at] = text[at] == '0' ? '1' : '0';
    writePrivateText(path, text);
    EXPECT_EQ(openKeystore(path, bytesOf(kPassword)).error.message,
              path + ": the password does not open it");
}

}  // namespace
