/*
 * Checks that parse_release_version accepts only strings that semantic versioning allows, and that
 * compare_release_versions ranks parsed versions by its precedence rules. A parse result tests as
 * a boolean and is dereferenced to be compared, and comparison returns std::strong_ordering.
 */
#include <gtest/gtest.h>

#include "shell/updater/release_version.hpp"

namespace qm::shell::updater {
namespace {

TEST(ReleaseVersion, AcceptsOnlyWellFormedVersions) {
  for (const char* good : {"0.2.33", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x-y.z", "1.0.0+build.007", "10.20.30"})
    EXPECT_TRUE(parse_release_version(good)) << good;
  // Each entry breaks one rule: a leading "v", a missing patch, a leading zero, an empty or
  // zero-led pre-release, an empty identifier, an underscore, an empty build part, trailing space,
  // the empty string or a non-ASCII character.
  for (const char* bad : {"v1.0.0", "1.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "1.0.0+",
                          "1.0.0+a..b", "1.0.0 ", "", "1.0.0-ç"})
    EXPECT_FALSE(parse_release_version(bad)) << bad;
}

TEST(ReleaseVersion, OrdersAsSemanticVersioningSays) {
  // Each is below the next.
  const std::vector<const char*> ascending = {
      "0.2.9",         "0.2.33",     "0.10.0",        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",         "1.0.1",
      "1.1.0",         "2.0.0",      "4294967295.0.0"};
  // Only neighbours are compared, so the list must be strictly ascending; its last entry uses the
  // largest 32-bit unsigned major number.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto low = parse_release_version(ascending[i]);
    auto high = parse_release_version(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_EQ(compare_release_versions(*low, *high), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    // Checking the reversed pair as well catches a comparison that answers less whatever the
    // order.
    EXPECT_EQ(compare_release_versions(*high, *low), std::strong_ordering::greater) << ascending[i + 1];
  }
  // Build metadata never counts; a long number is larger than a short one.
  const std::vector<std::pair<const char*, const char*>> equal = {{"1.0.0+a", "1.0.0+b"}, {"0.2.33", "0.2.33+x.1"},
                                                                   {"1.0.0-rc.1+a", "1.0.0-rc.1"}};
  for (const auto& [a, b] : equal)
    EXPECT_EQ(compare_release_versions(*parse_release_version(a), *parse_release_version(b)),
              std::strong_ordering::equal)
        << a << " = " << b;
  // Both identifiers exceed the 64-bit unsigned range (about 1.8e19), yet the 21-digit one must
  // still compare greater than the 20-digit one.
  EXPECT_EQ(compare_release_versions(*parse_release_version("1.0.0-rc.100000000000000000000"),
                                     *parse_release_version("1.0.0-rc.99999999999999999999")),
            std::strong_ordering::greater);
}

}  // namespace
}  // namespace qm::shell::updater
