/*
 * Checks the text form of a commit record: a fixed sample record is formatted, parsed again and
 * compared field by field, and the same text is then edited to stand for older formats or damaged
 * ones. Formatting and parsing both take the folder the record lies in, which decides how paths
 * are written and what relative names are joined to. The last test goes through a real temporary
 * folder instead, writing, reading and removing the record there. The parser and its file
 * functions return an error object that tests false on success, so ASSERT_FALSE means the call
 * worked.
 */
#include "record.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

// The two entries differ on purpose: the first fills every field, while the second leaves its
// identities, sizes, times and digests at their defaults, so one record takes both forms through
// the text. Several tests search the formatted text for these exact values, so a change here must
// be carried over to them.
CommitRecord sample() {
    CommitRecord record;
    record.stage = StoreStage::Renaming;
    RecordedFile addresses;
    addresses.role = "addresses";
    addresses.target = "/opt/q/addresses.txt";
    addresses.temporary = "/opt/q/addresses.txt.tmp-12-0";
    addresses.aside = "/opt/q/addresses.txt.old-12-0";
    addresses.backup = "/home/me/addresses.txt-backup.txt";
    addresses.previous = platform::FileIdentity{2049, 1234567};
    addresses.previousSize = 42;
    addresses.created = platform::FileIdentity{2049, 7654321};
    addresses.createdSize = 0;
    // Too large for a double to hold exactly, so a reader that went through floating point would
    // return a different number.
    addresses.previousModified = 1765800000123456789u;
    addresses.createdModified = 1765800001000000000u;
    addresses.appended = Appended::Copy;
    addresses.backupIdentity = platform::FileIdentity{2050, 99};
    // The largest 64-bit unsigned value, which a signed parse or an overflow check that is off by
    // one would not bring back.
    addresses.backupSize = 18446744073709551615u;
    addresses.createdDigest = Digest{};
    // Every byte is written as "a5", which contains a letter; the broken digest case below relies
    // on that to change its case.
    addresses.createdDigest->fill(0xA5);
    // All bytes but number 31 are zero, so dropped leading zeros or a reversed byte order would
    // show in the comparison.
    addresses.previousDigest = Digest{};
    (*addresses.previousDigest)[31] = 1;
    RecordedFile keys;
    keys.role = "private-keys";
    // Any byte may be in a path, line breaks and the escape character included.
    keys.target = "/opt/odd dir/100%\nreal\r/privateKeys.txt";
    keys.temporary = "/t";
    keys.aside = "/a";
    keys.backup = "/b";
    keys.appended = Appended::DerivedAddresses;
    record.files = {addresses, keys};
    record.wallets = 2147483647;
    // Begins with the same characters as /opt/q but is not inside it, and ends in a line feed,
    // which has to survive in a format made of lines.
    record.home = "/opt/q /odd 100%\n";
    record.homeIdentity = platform::FileIdentity{2049, 77};
    return record;
}

void expectSame(const CommitRecord& a, const CommitRecord& b) {
    EXPECT_EQ(a.stage, b.stage);
    EXPECT_EQ(a.wallets, b.wallets);
    EXPECT_EQ(a.home, b.home);
    EXPECT_EQ(a.homeIdentity, b.homeIdentity);
    // A fatal assertion leaves only this helper, not the calling test. It must come before the
    // loop, which indexes b by the size of a.
    ASSERT_EQ(a.files.size(), b.files.size());
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        const RecordedFile &x = a.files[i], &y = b.files[i];
        EXPECT_EQ(x.role, y.role);
        EXPECT_EQ(x.target, y.target);
        EXPECT_EQ(x.temporary, y.temporary);
        EXPECT_EQ(x.aside, y.aside);
        EXPECT_EQ(x.backup, y.backup);
        EXPECT_EQ(x.previous, y.previous);
        EXPECT_EQ(x.previousSize, y.previousSize);
        EXPECT_EQ(x.created, y.created);
        EXPECT_EQ(x.appended, y.appended);
        EXPECT_EQ(x.createdSize, y.createdSize);
        EXPECT_EQ(x.previousModified, y.previousModified);
        EXPECT_EQ(x.createdModified, y.createdModified);
        EXPECT_EQ(x.backupIdentity, y.backupIdentity);
        EXPECT_EQ(x.backupSize, y.backupSize);
        EXPECT_EQ(x.createdDigest, y.createdDigest);
        EXPECT_EQ(x.previousDigest, y.previousDigest);
    }
}

TEST(CommitRecord, ReadsBackWhatItWroteForEveryStage) {
    for (StoreStage stage :
         {StoreStage::Writing, StoreStage::BackingUp, StoreStage::Renaming, StoreStage::Undoing}) {
        CommitRecord record = sample();
        record.stage = stage;
        std::string text = formatRecord(record, "/elsewhere");
        // The sample's second target holds a carriage return, so finding none in the text shows
        // that it was escaped.
        EXPECT_EQ(text.find('\r'), std::string::npos);
        CommitRecord read;
        ASSERT_FALSE(parseRecord(text, "/elsewhere", read));
        expectSame(read, record);
    }
}

// Files beside the record are named by their names alone, so that the folder can move as a whole
// and its record still names its own files; any other keeps its whole path.
TEST(CommitRecord, NamesWhatLiesBesideItRelativeToItself) {
    std::string text = formatRecord(sample(), "/opt/q");
    // The line feeds on both sides make this match a whole line; a target written as
    // /opt/q/addresses.txt would not be found.
    EXPECT_NE(text.find("\ntarget addresses.txt\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntemporary addresses.txt.tmp-12-0\n"), std::string::npos);
    EXPECT_NE(text.find("\nbackup /home/me/addresses.txt-backup.txt\n"), std::string::npos);
    // Parsing against another folder shows the effect: the bare names are joined to the new
    // folder, while the backup under /home/me and the second target keep their full paths.
    CommitRecord moved;
    ASSERT_FALSE(parseRecord(text, "/media/stick/q", moved));
    EXPECT_EQ(moved.files[0].target, platform::joinPath("/media/stick/q", "addresses.txt"));
    EXPECT_EQ(moved.files[0].aside, platform::joinPath("/media/stick/q", "addresses.txt.old-12-0"));
    EXPECT_EQ(moved.files[0].backup, "/home/me/addresses.txt-backup.txt");
    EXPECT_EQ(moved.files[1].target, sample().files[1].target);
}

// A run of the program's first version left its record with every path whole and without the
// fields that came later: it is still read, and its targets' copies are what its backups got.
TEST(CommitRecord, ReadsTheFirstVersionsRecord) {
    const std::string text =
        "quillmere commit record 1\n"
        "stage backing-up\n"
        "files 2\n"
        "role addresses\ntarget /q/addresses.txt\ntemporary /q/addresses.txt.tmp-9-0\n"
        "aside /q/addresses.txt.old-9-0\nbackup /w/addresses.txt-backup.txt\n"
        "previous 1 2\nprevious-size 42\ncreated 1 3\nbackup-size 7\n"
        "role private-keys\ntarget /q/privateKeys.txt\ntemporary /q/privateKeys.txt.tmp-9-0\n"
        "aside /q/privateKeys.txt.old-9-0\nbackup /w/privateKeys.txt-backup.txt\n"
        "previous none\nprevious-size none\ncreated 1 4\nbackup-size none\n"
        "end\n";
    CommitRecord read;
    ASSERT_FALSE(parseRecord(text, "/q", read));
    EXPECT_EQ(read.stage, StoreStage::BackingUp);
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].target, "/q/addresses.txt");
    // The text has no "appended" line, so the value is worked out from the other fields: this
    // entry has a previous file and a backup size of 7, while the second has "none" for both and
    // gives Nothing.
    EXPECT_EQ(read.files[0].appended, Appended::Copy);
    EXPECT_EQ(read.files[0].backupSize, 7u);
    EXPECT_FALSE(read.files[0].backupIdentity);
    EXPECT_FALSE(read.files[0].createdSize);
    EXPECT_EQ(read.files[1].appended, Appended::Nothing);
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(read.files[1].created, (platform::FileIdentity{1, 4}));
}

// The second version kept no digests and not the batch's size: they are unknown, not zero.
TEST(CommitRecord, ReadsTheSecondVersionsRecord) {
    std::string text = formatRecord(sample(), "/opt/q");
    text.replace(0, text.find('\n'), "quillmere commit record 2");
    text.erase(text.find("wallets "), text.find("files ") - text.find("wallets "));
    // Each pass cuts from a "created-digest" line to the next "role" line or, for the last file,
    // to "end", so the previous digest after it goes too. The text shrinks every time, which ends
    // the loop.
    for (std::size_t at; (at = text.find("created-digest ")) != std::string::npos;) {
        text.erase(at, text.find("role ", at) == std::string::npos ? text.find("end\n", at) - at
                                                                   : text.find("role ", at) - at);
    }
    CommitRecord read;
    ASSERT_FALSE(parseRecord(text, "/opt/q", read)) << text;
    EXPECT_FALSE(read.wallets);
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_FALSE(read.files[0].createdDigest);
    EXPECT_FALSE(read.files[0].previousDigest);
    EXPECT_EQ(read.files[0].backupSize, sample().files[0].backupSize);
}

// A record the next run cannot fully trust is refused whole, never half acted on.
TEST(CommitRecord, RefusesAnythingButAWholeRecord) {
    std::string good = formatRecord(sample(), "/opt/q");
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text but the first and the "hello" one is the good record with a single change. Cutting
    // four characters removes exactly the closing "end" and its line feed.
    const Case cases[] = {
        {"empty", ""},
        {"cut off before its end", good.substr(0, good.size() - 4)},
        {"cut off mid-line", good.substr(0, good.size() / 2)},
        {"another program's file", "hello\n"},
        {"a later version", "quillmere commit record 5" + good.substr(good.find('\n'))},
        {"the first version's header on the fourth's fields",
         "quillmere commit record 1" + good.substr(good.find('\n'))},
        {"the second version's header on the fourth's fields",
         "quillmere commit record 2" + good.substr(good.find('\n'))},
        {"the third version's header on the fourth's fields",
         "quillmere commit record 3" + good.substr(good.find('\n'))},
        {"a broken home",
         [&] {
             std::string text = good;
             // The count 12 is the length of "home 2049 77". Were the searched text absent,
             // replace would throw std::out_of_range, so a changed format cannot leave the good
             // record here unnoticed.
             text.replace(text.find("home 2049 77"), 12, "home 2049 x7");
             return text;
         }()},
        {"a broken digest",
         [&] {
             std::string text = good;
             // Skips the 15 characters of "created-digest " to reach the first byte. A5 would be
             // the same value, but only lower-case digits are accepted in a digest.
             text.replace(text.find("created-digest a5") + 15, 2, "A5");
             return text;
         }()},
        {"an unknown way of backing up",
         [&] {
             std::string text = good;
             text.replace(text.find("appended copy"), 13, "appended what");
             return text;
         }()},
        {"an unknown stage",
         [&] {
             std::string text = good;
             text.replace(text.find("renaming"), 8, "guessing");
             return text;
         }()},
        {"a broken identity",
         [&] {
             std::string text = good;
             text.replace(text.find("2049 1234567"), 12, "2049 12x4567");
             return text;
         }()},
        {"a broken escape",
         [&] {
             std::string text = good;
             // G is not a hexadecimal digit, so the escape cannot be decoded.
             text.replace(text.find("%0A"), 3, "%G1");
             return text;
         }()},
        {"more after its end", good + "stage writing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommitRecord read;
        EXPECT_EQ(parseRecord(c.text, "/opt/q", read).message,
                  "not a commit record this program can read");
    }
}

TEST(CommitRecord, IsWrittenInOneStepAndRemovedWithAnyHalfWrittenOne) {
    TempDir dir;
    CommitRecord read;
    // Starts as true so that the false expected below must have been set by readRecord. A folder
    // without a record is no error.
    bool found = true;
    ASSERT_FALSE(readRecord(dir.path, read, found));
    EXPECT_FALSE(found);

    ASSERT_FALSE(writeRecord(dir.path, sample()));
    // The full listing also shows that no temporary file stays behind after the write.
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{".quillmere-commit"});
#ifndef _WIN32
    EXPECT_EQ(modeOf(dir.file(".quillmere-commit")), 0600u);
#endif
    ASSERT_FALSE(readRecord(dir.path, read, found));
    EXPECT_TRUE(found);
    // It says which folder it was written in, whatever the caller's record said.
    CommitRecord expected = sample();
    // Only the home path and its identity differ from the sample; both are taken from the
    // temporary folder itself, the path in its resolved form.
    platform::FileStatus home;
    ASSERT_FALSE(platform::fileStatus(dir.path, home));
    expected.home = platform::resolveFile(dir.path).path;
    expected.homeIdentity = home.identity;
    expectSame(read, expected);

    // Stands for a write that was stopped midway. The finished record is still there as well, so
    // the empty listing shows that both were removed.
    writeText(dir.file(".quillmere-commit.tmp"), "half");
    ASSERT_FALSE(removeRecord(dir.path));
    EXPECT_TRUE(listDir(dir.path).empty());
}

}  // namespace
