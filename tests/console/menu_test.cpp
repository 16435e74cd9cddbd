#include "menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consts.h"

namespace {

const std::string ESC = "\x1b";

TEST(ColorText, WrapsTheTextInTheColourAndAReset) {
    struct Case {
        std::string text, color, expected;
    };
    const Case cases[] = {
        {"go", "black", ESC + "[30mgo" + ESC + "[0m"},
        {"go", "red", ESC + "[31mgo" + ESC + "[0m"},
        {"go", "green", ESC + "[32mgo" + ESC + "[0m"},
        {"go", "yellow", ESC + "[33mgo" + ESC + "[0m"},
        {"go", "blue", ESC + "[34mgo" + ESC + "[0m"},
        {"go", "magenta", ESC + "[35mgo" + ESC + "[0m"},
        {"go", "cyan", ESC + "[36mgo" + ESC + "[0m"},
        {"go", "white", ESC + "[37mgo" + ESC + "[0m"},
        {"go", "reset", ESC + "[0mgo" + ESC + "[0m"},
        {"go", "Green", ESC + "[0mgo" + ESC + "[0m"},  // names match exactly
        {"go", "", ESC + "[0mgo" + ESC + "[0m"},
        {"", "green", ESC + "[32m" + ESC + "[0m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        EXPECT_EQ(ColorText(c.text, c.color), c.expected);
    }
}

// Characters, not bytes: the art's block elements take three bytes each in UTF-8.
std::u32string decode(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char first = static_cast<unsigned char>(text[i]);
        int length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? first : first & (0x7F >> length);
        for (int k = 1; k < length; ++k) c = (c << 6) | (text[i + k] & 0x3F);
        out += c;
        i += length;
    }
    return out;
}

std::vector<std::u32string> bannerRows() {
    std::vector<std::u32string> rows;
    std::u32string all = decode(std::string(kBanner));
    EXPECT_EQ(all.back(), U'\n');
    std::size_t start = 0;
    for (std::size_t end; (end = all.find(U'\n', start)) != std::u32string::npos; start = end + 1) {
        rows.push_back(all.substr(start, end - start));
    }
    return rows;
}

TEST(Banner, HasItsShapeAndFixedRows) {
    std::vector<std::u32string> rows = bannerRows();
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[0], U"");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rows[i].size(), 73u);
    }
    const std::u32string hyphens(59, U'-');
    EXPECT_EQ(rows[1], U" _____" + std::u32string(61, U' ') + U"_____ ");
    EXPECT_EQ(rows[2], U"( ___ )" + hyphens + U"( ___ )");
    EXPECT_EQ(rows[12], U"(_____)" + hyphens + U"(_____)");
    auto interior = [&](std::size_t row) { return rows[row].substr(6, 61); };
    for (std::size_t row = 3; row <= 11; ++row) {
        SCOPED_TRACE(row + 1);
        EXPECT_EQ(rows[row].substr(0, 6), row == 11 ? U" |___|" : U" |   |");
        EXPECT_EQ(rows[row].substr(67), row == 11 ? U"|___| " : U"|   | ");
    }
    EXPECT_EQ(interior(3), std::u32string(22, U' ') + U"Quillmere" + std::u32string(30, U' '));
    EXPECT_EQ(interior(4), std::u32string(61, U' '));
    EXPECT_EQ(interior(11), std::u32string(22, U' ') + U"By Tarnwick" + std::u32string(28, U' '));
}

TEST(Banner, ArtUsesOnlyBlocksAndKeepsItsEdgesBlank) {
    std::vector<std::u32string> rows = bannerRows();
    ASSERT_EQ(rows.size(), 13u);
    const std::u32string allowed = U" \u2580\u2584\u2588\u258C";
    bool anyBlock = false;
    for (std::size_t row = 5; row <= 10; ++row) {
        SCOPED_TRACE(row + 1);
        std::u32string interior = rows[row].substr(6, 61);
        for (char32_t c : interior) {
            EXPECT_NE(allowed.find(c), std::u32string::npos) << static_cast<unsigned>(c);
            anyBlock = anyBlock || c != U' ';
        }
        EXPECT_EQ(interior.front(), U' ');
        EXPECT_EQ(interior.back(), U' ');
    }
    EXPECT_TRUE(anyBlock);
}

std::vector<menuOption> entries() {
    return {{"Create Wallets", [] {}}, {"Contact Us", [] {}}, {"Exit", [] {}}};
}

TEST(MenuScreen, IsTheGreenBannerTheSeparatorAndTheEntries) {
    std::string expected = ESC + "[32m" + std::string(kBanner) + ESC + "[0m\n" +
                           "--------------------\n" + "> " + ESC + "[32mCreate Wallets" + ESC +
                           "[0m\n" + "  Contact Us\n" + "  Exit\n";
    EXPECT_EQ(menuScreen(entries(), 0), expected);
}

TEST(MenuScreen, MarksOnlyTheSelectedEntry) {
    const std::string head = ColorText(kBanner, "green") + "\n--------------------\n";
    EXPECT_EQ(menuScreen(entries(), 2),
              head + "  Create Wallets\n  Contact Us\n> " + ESC + "[32mExit" + ESC + "[0m\n");
    EXPECT_EQ(menuScreen(entries(), 3), head + "  Create Wallets\n  Contact Us\n  Exit\n");
    EXPECT_EQ(menuScreen(entries(), -1), head + "  Create Wallets\n  Contact Us\n  Exit\n");
}

}  // namespace
