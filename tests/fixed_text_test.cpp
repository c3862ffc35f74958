// formatFixed against printf's "%.*f", which it stands in for on every line
// of the output: random values, the half-way points between units of the
// last decimal that binary fractions hit exactly, their neighbours, and the
// lengths that regularly spaced positions give at 1 cM per Mb.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixed_text.h"

namespace {

std::string byFormatFixed(double value, int decimals) {
    char text[corvan::kMaxFixedBytes];
    return std::string(text, corvan::formatFixed(text, value, decimals));
}

std::string byPrintf(double value, int decimals) {
    char text[corvan::kMaxFixedBytes];
    std::snprintf(text, sizeof text, std::fabs(value) < 1e30 ? "%.*f" : "%.*e", decimals, value);
    return text;
}

TEST(FixedText, GivesPrintfsText) {
    std::mt19937_64 rng(21);
    std::vector<double> values = {0, 0.5, 1.5, 2.5, 0.0625, 0.1875, 1e-7, 999.9995, 1073.7418235,
                                  -0.5, -2.25, 1e30, 2e31, 1e12, std::nan(""), INFINITY};
    for (int i = 0; i < 20000; ++i) {
        // Binary fractions m / 2^j: exact half-way points for some decimals.
        const double m = static_cast<double>(rng() % 4000000);
        const double tie = std::ldexp(m, -static_cast<int>(rng() % 14));
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(std::nextafter(tie, INFINITY));
        // Lengths between positions at 1 cM per Mb, as corvan-ibd computes them.
        const int a = static_cast<int>(rng() % 1000000);
        const int b = a + static_cast<int>(rng() % 200) * 500;
        values.push_back(b * 1e-6 - a * 1e-6);
        values.push_back(static_cast<double>(rng() % 1000000000) / 1e3 *
                         std::uniform_real_distribution<double>(0, 1)(rng));
    }
    for (const double value : values) {
        for (int decimals = 0; decimals <= corvan::kMaxFixedDecimals; ++decimals) {
            ASSERT_EQ(byFormatFixed(value, decimals), byPrintf(value, decimals))
                << std::hexfloat << value << " with " << decimals << " decimals";
        }
    }
}

}  // namespace
