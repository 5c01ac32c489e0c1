/*
 * Checks parsing, ordering and printing of version texts, following the PEP 440 rules. Tables of
 * pairs go through parse and are then compared, once for strict order and once for equality of
 * different spellings. The last test feeds texts that must be refused, both by try_parse, which
 * returns an empty value, and by parse, which throws InvalidVersion.
 */
#include "services/pep440.h"

#include <gtest/gtest.h>

#include <string>

namespace framory {
namespace {

struct OrderCase {
    const char* lower;
    const char* higher;
};

TEST(Pep440Version, OrdersReleasesPreReleasesPostReleasesAndDevReleases) {
    // Numbers compare by value, so 0.1.9 is below 0.1.10. An epoch outranks the release, as in 2.0
    // < 1!0.1, and a numeric local part outranks a text one. The 20-digit pair exceeds 64 bits, so
    // a parser that used such an integer could not tell the two apart.
    const OrderCase cases[] = {
        {"0.1.13", "0.1.14"},      {"0.1.9", "0.1.10"},         {"0.9", "0.10"},
        {"1.0a1", "1.0b1"},        {"1.0b1", "1.0rc1"},         {"1.0rc1", "1.0"},
        {"1.0b1", "1.0"},          {"1.0.dev1", "1.0a1"},       {"1.0a1.dev1", "1.0a1"},
        {"1.0", "1.0.post1"},      {"1.0.post1.dev1", "1.0.post1"}, {"1.0", "1.0+local"},
        {"1.0+abc", "1.0+5"},      {"1.0+1.2", "1.0+1.10"},     {"2.0", "1!0.1"},
        {"1.0.13", "1.1"},         {"1.0a9", "1.0a10"},         {"99999999999999999998", "99999999999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        const Pep440Version lower = Pep440Version::parse(c.lower);
        const Pep440Version higher = Pep440Version::parse(c.higher);
        EXPECT_LT(lower, higher);
        EXPECT_GT(higher, lower);
        EXPECT_NE(lower, higher);
    }
}

TEST(Pep440Version, EqualSpellingsCompareEqual) {
    const std::pair<const char*, const char*> cases[] = {
        {"v1.0", "1.0"},       {"1.0", "1.0.0"},       {"1.0-beta.2", "1.0b2"}, {"1.0alpha", "1.0a0"},
        {"1.0c1", "1.0rc1"},   {"1.0-1", "1.0.post1"}, {"1.0.rev", "1.0.post0"}, {" V1.0RC1 ", "1.0rc1"},
        {"01.002", "1.2"},     {"0!1.0", "1.0"},
    };
    for (const auto& [a, b] : cases) {
        SCOPED_TRACE(std::string(a) + " == " + b);
        EXPECT_EQ(Pep440Version::parse(a), Pep440Version::parse(b));
    }
    // Equality alone would not show the normalised spelling, so the printed form is checked too.
    EXPECT_EQ(Pep440Version::parse("V1.0-BETA.2").to_string(), "1.0b2");
    EXPECT_EQ(Pep440Version::parse("1!2.0.post3.dev4+Ubuntu-1").to_string(), "1!2.0.post3.dev4+ubuntu.1");
}

TEST(Pep440Version, RejectsTextsThatAreNoVersions) {
    for (const char* text : {"", "abc", "1.0.x", "1..0", "1.0-", "version 1", "1.0+", "1.0 beta"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Pep440Version::try_parse(text).has_value());
        EXPECT_THROW(Pep440Version::parse(text), InvalidVersion);
    }
    try {
        Pep440Version::parse("nightly");
        FAIL();
    } catch (const InvalidVersion& e) {
        EXPECT_STREQ(e.what(), "Invalid version: 'nightly'");
    }
}

}  // namespace
}  // namespace framory
