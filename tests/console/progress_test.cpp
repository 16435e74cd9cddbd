// The progress line of a long run.
#include "progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, ShowsCountPercentRateAndTimeLeft) {
    EXPECT_EQ(progressText(250000, 1000000, 2.0),
              "250000 of 1000000 wallets (25.0%), 125000 wallets/s, 6s left");
    EXPECT_EQ(progressText(1000, 1000000, 1.0),
              "1000 of 1000000 wallets (0.1%), 1000 wallets/s, 16m39s left");
    EXPECT_EQ(progressText(1, 100000000, 1.0),
              "1 of 100000000 wallets (0.0%), 1 wallets/s, 27777h46m left");
    EXPECT_EQ(progressText(0, 10, 1.0), "0 of 10 wallets (0.0%), 0 wallets/s, ? left");
}

}  // namespace
