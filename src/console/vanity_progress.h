// The words of a vanity search: its progress line and its report's figures.
#pragma once

#include <cstdint>
#include <string>

// 196608 as "196,608".
[[nodiscard]] std::string groupedDigits(std::uint64_t value);

// A rate in words: "850", "12.5 thousand", "26.8 million", "1.2 billion".
[[nodiscard]] std::string rateWords(double perSecond);

// A duration, rounded to what a person plans by: "5 s", "12 min", "3.5 hours", "4 days",
// "7 years"; "?" for none known.
[[nodiscard]] std::string durationWords(double seconds);

// The progress line: "2 of 5 wallets, 26.8 million addresses a second, about 3 s a wallet".
[[nodiscard]] std::string vanityProgressText(std::uint64_t found, std::uint64_t count,
                                             double triedPerSecond, double expectedTries);
