#include "vanity_progress.h"

#include <gtest/gtest.h>

namespace {

TEST(VanityProgress, FiguresInWords) {
    EXPECT_EQ(groupedDigits(0), "0");
    EXPECT_EQ(groupedDigits(999), "999");
    EXPECT_EQ(groupedDigits(1000), "1,000");
    EXPECT_EQ(groupedDigits(196608), "196,608");
    EXPECT_EQ(groupedDigits(18446744073709551615u), "18,446,744,073,709,551,615");

    EXPECT_EQ(rateWords(0), "0");
    EXPECT_EQ(rateWords(850.4), "850");
    EXPECT_EQ(rateWords(12500), "12.5 thousand");
    EXPECT_EQ(rateWords(26.8e6), "26.8 million");
    EXPECT_EQ(rateWords(1.2e9), "1.2 billion");

    EXPECT_EQ(durationWords(-1), "?");
    EXPECT_EQ(durationWords(0.2), "1 s");
    EXPECT_EQ(durationWords(59), "59 s");
    EXPECT_EQ(durationWords(720), "12 min");
    EXPECT_EQ(durationWords(3.5 * 3600), "3.5 hours");
    EXPECT_EQ(durationWords(4 * 86400), "4 days");
    EXPECT_EQ(durationWords(7 * 365.25 * 86400), "7 years");
}

TEST(VanityProgress, LineSaysFoundRateAndTimePerWallet) {
    EXPECT_EQ(vanityProgressText(2, 5, 26.8e6, 65536.0 * 65536),
              "2 of 5 wallets, 26.8 million addresses a second, about 3 min a wallet");
    EXPECT_EQ(vanityProgressText(0, 1, 0, 16),
              "0 of 1 wallets, 0 addresses a second, about ? a wallet");
}

}  // namespace
