#include "vanity_progress.h"

#include <cmath>
#include <cstdio>

std::string groupedDigits(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string rateWords(double perSecond) {
    char text[48];
    if (!(perSecond >= 0) || perSecond < 1e3) {
        std::snprintf(text, sizeof text, "%.0f", perSecond >= 0 ? perSecond : 0.0);
    } else if (perSecond < 1e6) {
        std::snprintf(text, sizeof text, "%.1f thousand", perSecond / 1e3);
    } else if (perSecond < 1e9) {
        std::snprintf(text, sizeof text, "%.1f million", perSecond / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f billion", perSecond / 1e9);
    }
    return text;
}

std::string durationWords(double seconds) {
    if (!(seconds >= 0) || std::isinf(seconds)) return "?";
    char text[48];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.0f s", std::ceil(seconds));
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    } else if (seconds < 48 * 3600) {
        std::snprintf(text, sizeof text, "%.1f hours", seconds / 3600);
    } else if (seconds < 730 * 86400.0) {
        std::snprintf(text, sizeof text, "%.0f days", seconds / 86400);
    } else {
        std::snprintf(text, sizeof text, "%.0f years", seconds / (365.25 * 86400));
    }
    return text;
}

std::string vanityProgressText(std::uint64_t found, std::uint64_t count, double triedPerSecond,
                               double expectedTries) {
    std::string line = std::to_string(found) + " of " + std::to_string(count) + " wallets, " +
                       rateWords(triedPerSecond) + " addresses a second, about " +
                       durationWords(triedPerSecond > 0 ? expectedTries / triedPerSecond : -1) +
                       " a wallet";
    return line;
}
