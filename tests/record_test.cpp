#include "record.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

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
    addresses.backupSize = 18446744073709551615u;
    RecordedFile keys;
    keys.role = "private-keys";
    // Any byte may be in a path, line breaks and the escape character included.
    keys.target = "/opt/odd dir/100%\nreal\r/privateKeys.txt";
    keys.temporary = "/t";
    keys.aside = "/a";
    keys.backup = "/b";
    record.files = {addresses, keys};
    return record;
}

void expectSame(const CommitRecord& a, const CommitRecord& b) {
    EXPECT_EQ(a.stage, b.stage);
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
        EXPECT_EQ(x.backupSize, y.backupSize);
    }
}

TEST(CommitRecord, ReadsBackWhatItWroteForEveryStage) {
    for (StoreStage stage :
         {StoreStage::Writing, StoreStage::BackingUp, StoreStage::Renaming, StoreStage::Undoing}) {
        CommitRecord record = sample();
        record.stage = stage;
        std::string text = formatRecord(record);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        CommitRecord read;
        ASSERT_FALSE(parseRecord(text, read));
        expectSame(read, record);
    }
}

// A record the next run cannot fully trust is refused whole, never half acted on.
TEST(CommitRecord, RefusesAnythingButAWholeRecord) {
    std::string good = formatRecord(sample());
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut off before its end", good.substr(0, good.size() - 4)},
        {"cut off mid-line", good.substr(0, good.size() / 2)},
        {"another program's file", "hello\n"},
        {"a later version", "quillmere commit record 2" + good.substr(good.find('\n'))},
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
             text.replace(text.find("%0A"), 3, "%G1");
             return text;
         }()},
        {"more after its end", good + "stage writing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommitRecord read;
        EXPECT_EQ(parseRecord(c.text, read).message, "not a commit record this program can read");
    }
}

TEST(CommitRecord, IsWrittenInOneStepAndRemovedWithAnyHalfWrittenOne) {
    TempDir dir;
    CommitRecord read;
    bool found = true;
    ASSERT_FALSE(readRecord(dir.path, read, found));
    EXPECT_FALSE(found);

    ASSERT_FALSE(writeRecord(dir.path, sample()));
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{".quillmere-commit"});
#ifndef _WIN32
    EXPECT_EQ(modeOf(dir.file(".quillmere-commit")), 0600u);
#endif
    ASSERT_FALSE(readRecord(dir.path, read, found));
    EXPECT_TRUE(found);
    expectSame(read, sample());

    writeText(dir.file(".quillmere-commit.tmp"), "half");
    ASSERT_FALSE(removeRecord(dir.path));
    EXPECT_TRUE(listDir(dir.path).empty());
}

}  // namespace
