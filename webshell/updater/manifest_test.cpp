// Versions, dates, the manifest reader, the platform choice and the endpoint placeholders.
#include <gtest/gtest.h>

#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

// Pins what parse_version takes and the canonical text it gives back. Leading lower-case v letters
// are dropped, even several (vvv0.2.0 gives 0.2.0), while V or a leading space is refused. A
// leading zero is an error in the core numbers and in numeric pre-release identifiers, so 1.2.3-01
// fails, but build metadata may hold 001. The major number must fit 64 bits: 18446744073709551615
// passes and one more is too large.
TEST(Version, ParsesStrictlyAndWritesCanonicalText) {
    struct Row {
        std::string_view input;
        std::string_view expected;  // canonical text, or the error
        bool ok;
    };
    const Row rows[] = {
        {"1.2.3", "1.2.3", true},
        {"v1.2.0", "1.2.0", true},
        {"vvv0.2.0", "0.2.0", true},
        {"1.0.0-alpha.1+build.5", "1.0.0-alpha.1+build.5", true},
        {"1.0.0-0.3.7", "1.0.0-0.3.7", true},
        {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--", true},
        {"1.0.0+001.exp-sha", "1.0.0+001.exp-sha", true},
        {"18446744073709551615.0.0", "18446744073709551615.0.0", true},
        {"", "invalid semantic version ``: the text is empty", false},
        {"v", "invalid semantic version `v`: the text is empty", false},
        {"1.2", "invalid semantic version `1.2`: expected major.minor.patch", false},
        {"1.2.3.4", "invalid semantic version `1.2.3.4`: expected major.minor.patch", false},
        {"01.2.3", "invalid semantic version `01.2.3`: the major number has a leading zero", false},
        {"1..3", "invalid semantic version `1..3`: the minor number is missing", false},
        {"1.2.x", "invalid semantic version `1.2.x`: the patch number is not a decimal number", false},
        {"V1.2.3", "invalid semantic version `V1.2.3`: the major number is not a decimal number", false},
        {" 1.2.3", "invalid semantic version ` 1.2.3`: the major number is not a decimal number", false},
        {"18446744073709551616.0.0",
         "invalid semantic version `18446744073709551616.0.0`: the major number is too large", false},
        {"1.2.3-01", "invalid semantic version `1.2.3-01`: a numeric pre-release identifier has a leading zero", false},
        {"1.2.3-", "invalid semantic version `1.2.3-`: an identifier of the pre-release is empty", false},
        {"1.2.3-a..b", "invalid semantic version `1.2.3-a..b`: an identifier of the pre-release is empty", false},
        {"1.2.3+", "invalid semantic version `1.2.3+`: an identifier of the build metadata is empty", false},
        {"1.2.3-a_b",
         "invalid semantic version `1.2.3-a_b`: the pre-release holds a character other than 0-9, A-Z, a-z and -",
         false},
        {"1.2.3+a+b",
         "invalid semantic version `1.2.3+a+b`: the build metadata holds a character other than 0-9, A-Z, a-z and -",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const auto v = parse_version(row.input);
        // The test has to stop here on a mismatch: the next line reads either the value or the
        // error, and reading the side that a std::expected doesn't hold is undefined.
        ASSERT_EQ(v.has_value(), row.ok);
        EXPECT_EQ(row.ok ? v->text() : v.error(), row.expected);
    }
}

// Precedence decides first: core numbers compare as numbers (1.9.0 is below 1.10.0), a pre-release
// is below its release, numeric identifiers compare by value and stand below alphabetic ones,
// others compare by character code (A before a), and a list that is a prefix of another is lower.
// Build metadata counts on a tie: none is below some, 2 is below 10, and equal values with more
// leading zeros are higher, so 1 is below 01. Hence 1.0.0-rc.1+zzz stays below 1.0.0.
TEST(Version, OrdersByPrecedenceThenBuildMetadata) {
    // Each row: lower, higher.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"0.1.7", "0.1.8-beta.1"},
        {"0.1.7-beta.1", "0.1.7"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-A", "1.0.0-a"},
        {"1.9.0", "1.10.0"},
        {"2.0.0", "10.0.0"},
        {"1.0.0-rc.1+zzz", "1.0.0"},
        {"1.0.0", "1.0.0+build"},
        {"1.0.0+1", "1.0.0+2"},
        {"1.0.0+2", "1.0.0+10"},
        {"1.0.0+1", "1.0.0+01"},
        {"1.0.0+99", "1.0.0+a"},
        {"1.0.0+a", "1.0.0+a.1"},
        {"1.0.0+a.b", "1.0.0+b"},
    };
    for (const auto& [low, high] : rows) {
        SCOPED_TRACE(std::string(low) + " < " + std::string(high));
        const auto a = parse_version(low);
        const auto b = parse_version(high);
        ASSERT_TRUE(a && b);
        EXPECT_LT(*a, *b);
        EXPECT_GT(*b, *a);
        EXPECT_NE(*a, *b);
    }
    // The leading v leaves no trace in the parsed value, so both spellings are the same version.
    EXPECT_EQ(*parse_version("v1.0.0-rc.1+b.2"), *parse_version("1.0.0-rc.1+b.2"));
}

// parse_rfc3339 keeps the local time as written and stores the offset beside it in seconds;
// nothing is shifted to UTC. So 21:05:07.25+08:00 stays hour 21 with offset 8 * 3600 = 28800, and
// -05:30 gives -(18000 + 1800) = -19800.
TEST(DateTime, ReadsRfc3339WithItsOffset) {
    struct Row {
        std::string_view input;
        // Values in order: year, month, day, hour, minute, second, nanoseconds and offset in
        // seconds. A fraction is scaled to nine digits, so .25 becomes 250'000'000.
        DateTime expected;
    };
    // Lower-case t and z are taken too, and second 60 is valid for a leap second. Rounding
    // .9999999999 up would carry into the other fields, and the last second of 9999 would then
    // need a five-digit year; cutting leaves 999'999'999.
    const Row rows[] = {
        {"2025-06-01T09:30:00Z", {2025, 6, 1, 9, 30, 0, 0, 0}},
        {"2025-06-01T21:05:07.25+08:00", {2025, 6, 1, 21, 5, 7, 250'000'000, 8 * 3600}},
        {"2025-01-02T03:04:05.120Z", {2025, 1, 2, 3, 4, 5, 120'000'000, 0}},
        {"2024-02-29t23:59:59.123456789-05:30", {2024, 2, 29, 23, 59, 59, 123'456'789, -(5 * 3600 + 30 * 60)}},
        {"0001-12-31T00:00:00z", {1, 12, 31, 0, 0, 0, 0, 0}},
        {"2016-12-31T23:59:60Z", {2016, 12, 31, 23, 59, 60, 0, 0}},
        {"2016-12-31T23:59:60.5Z", {2016, 12, 31, 23, 59, 60, 500'000'000, 0}},
        // Digits past the ninth are cut: the time never moves into the next second.
        {"2025-06-01T09:30:00.1234567894Z", {2025, 6, 1, 9, 30, 0, 123'456'789, 0}},
        {"2025-06-01T09:30:00.1234567895Z", {2025, 6, 1, 9, 30, 0, 123'456'789, 0}},
        {"2025-06-01T09:30:00.12345678949999999999Z", {2025, 6, 1, 9, 30, 0, 123'456'789, 0}},
        {"2025-06-01T09:30:00.0000000000001+08:00", {2025, 6, 1, 9, 30, 0, 0, 8 * 3600}},
        {"2025-06-01T09:30:59.9999999999Z", {2025, 6, 1, 9, 30, 59, 999'999'999, 0}},
        {"2024-02-29T23:59:59.99999999995Z", {2024, 2, 29, 23, 59, 59, 999'999'999, 0}},
        {"2016-12-31T23:59:60.9999999999Z", {2016, 12, 31, 23, 59, 60, 999'999'999, 0}},
        {"1999-12-31T23:59:59.9999999999Z", {1999, 12, 31, 23, 59, 59, 999'999'999, 0}},
        {"9999-12-31T23:59:59.9999999999Z", {9999, 12, 31, 23, 59, 59, 999'999'999, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const auto t = parse_rfc3339(row.input);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(*t, row.expected);
    }
    // Near misses of the accepted rows. The day is checked against month and year, so 29 February
    // fails in 2023 and passes in 2024 above; second 61 fails where 60 passes. An absent offset is
    // an error, not taken as UTC, and a trailing space counts as leftover text.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {"2025-13-01T00:00:00Z", "the month is out of range"},
        {"2023-02-29T00:00:00Z", "the day is out of range"},
        {"2025-04-31T00:00:00Z", "the day is out of range"},
        {"2025-06-01 09:30:00Z", "expected 'T' between the date and the time"},
        {"2025-6-01T09:30:00Z", "expected a date of the form YYYY-MM-DD"},
        {"2025-06-01T24:00:00Z", "the hour is out of range"},
        {"2025-06-01T09:60:00Z", "the minute is out of range"},
        {"2025-06-01T09:30:00", "expected a UTC offset (Z, +HH:MM or -HH:MM)"},
        {"2025-06-01T09:30:00+0800", "expected a UTC offset of the form +HH:MM"},
        {"2025-06-01T09:30:00+24:00", "the UTC offset is out of range"},
        {"2025-06-01T09:30:00.Z", "expected digits after the decimal point"},
        {"2025-06-01T09:30:61Z", "the second is out of range"},
        {"2025-06-01T09:30:00Z ", "unexpected characters after the date-time"},
        {"", "expected a date of the form YYYY-MM-DD"},
    };
    for (const auto& [input, error] : bad) {
        SCOPED_TRACE(input);
        const auto t = parse_rfc3339(input);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), error);
    }
}

// For this target the candidate list is expected to hold just linux-x86_64, without a
// bundle-specific key in front of it as the Windows target has.
constexpr Target LINUX_TARGET{"linux", "x86_64", "unknown"};

// Runs each feed through read_manifest and then choose_installer, which looks under
// windows-x86_64-nsis first and windows-x86_64 second. A platforms object that is present replaces
// the top-level url and signature; an absent or null one leaves them in use.
TEST(Manifest, ReadsTheFeedAndChoosesThePlatformEntry) {
    struct Row {
        std::string_view name;
        std::string_view body;
        std::string_view version;
        // Absent and null both read as nullopt, for notes as for the date.
        std::optional<std::string> notes;
        std::optional<DateTime> date;
        InstallerRef chosen;
    };
    // The key name stands in for version when the feed uses it, and keys the reader doesn't know
    // are passed over at the top level (extra) and inside a platform entry (size). The version is
    // compared in canonical form, so v9.9.9 is expected as 9.9.9.
    const Row rows[] = {
        {"top level, leading v",
         R"({"version":"v9.9.9","url":"https://dl.example/a.exe","signature":"c2ln"})",
         "9.9.9",
         std::nullopt,
         std::nullopt,
         {"https://dl.example/a.exe", "c2ln"}},
        {"the alias name, notes and date",
         R"({"name":"0.2.0","notes":"修复","pub_date":"2025-06-01T21:05:07.25+08:00","url":"https://dl.example/b","signature":"s"})",
         "0.2.0",
         "修复",
         DateTime{2025, 6, 1, 21, 5, 7, 250'000'000, 28800},
         {"https://dl.example/b", "s"}},
        {"null notes and date, unknown keys",
         R"({"version":"1.0.0","notes":null,"pub_date":null,"extra":{"deep":[1,2]},"url":"https://x/y","signature":"s"})",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         {"https://x/y", "s"}},
        {"only the architecture entry",
         R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x/arch","signature":"a","size":3}}})",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         {"https://x/arch", "a"}},
        {"the bundle entry wins",
         R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x/arch","signature":"a"},"windows-x86_64-nsis":{"url":"https://x/nsis","signature":"n"}}})",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         {"https://x/nsis", "n"}},
        {"platforms hide the top-level pair",
         R"({"version":"1.0.0","url":"https://x/top","signature":"t","platforms":{"windows-x86_64":{"url":"https://x/arch","signature":"a"}}})",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         {"https://x/arch", "a"}},
        {"null platforms fall back to the top level",
         R"({"version":"1.0.0","platforms":null,"url":"https://x/top","signature":"t"})",
         "1.0.0",
         std::nullopt,
         std::nullopt,
         {"https://x/top", "t"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto m = read_manifest(row.body);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->version.text(), row.version);
        EXPECT_EQ(m->notes, row.notes);
        EXPECT_EQ(m->pub_date, row.date);
        // The row for the bundle entry lists the architecture key first in its JSON, so the result
        // shows that candidate order decides, not feed order.
        const auto chosen = choose_installer(*m, WINDOWS_NSIS_TARGET);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(*chosen, row.chosen);
    }
}

// Each body must fail in read_manifest itself, before a platform is chosen. That includes
// incomplete platform entries: the reader is given no target, so an entry without url or signature
// refuses the whole manifest.
TEST(Manifest, RefusesMalformedFeedsWithTheReadersText) {
    // 200 balanced arrays are valid JSON, so the limit of 128 levels is the one reason to refuse
    // this body.
    const std::string deep = R"({"version":"1.0.0","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    // This body is 54 characters long, which puts a NUL appended to it at column 55, as the first
    // two rows expect. Changing the text moves that column.
    const std::string good = R"({"version":"1.0.0","url":"https://x/","signature":"s"})";
    using namespace std::string_literals;
    // The bodies are std::string and the NUL rows use the s suffix, since a plain char pointer
    // would end at the NUL and hide it from the reader. The key name counts as version when
    // duplicates are looked for, and a repeated key is refused even inside an unknown field. With
    // both url and signature absent, url is the one reported.
    const std::pair<std::string, std::string_view> rows[] = {
        // The parser alone would stop at the NUL and take what came before.
        {good + "\0"s + R"({"version":"9.9.9"})",
         "error decoding response body: unexpected NUL byte at line 1, column 55"},
        {good + "\0"s, "error decoding response body: unexpected NUL byte at line 1, column 55"},
        {"{\n  \"version\": \"1.0.0\"\0\n}"s, "error decoding response body: unexpected NUL byte at line 2, column 21"},
        {R"({"version":"1.0.0","name":"1.0.0","url":"https://x/","signature":"s"})", "duplicate field `version`"},
        {R"({"version":"1.0.0","version":"1.0.0","url":"https://x/","signature":"s"})", "duplicate field `version`"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x/","url":"https://y/","signature":"s"}}})",
         "duplicate field `url`"},
        {R"({"version":"1.0.0","x":{"k":1,"k":2},"url":"https://x/","signature":"s"})", "duplicate field `k`"},
        {R"({"url":"https://x/","signature":"s"})", "missing field `version`"},
        {R"({"version":5,"url":"https://x/","signature":"s"})",
         "invalid type for `version`: number, expected a string"},
        {R"({"version":"1.2","url":"https://x/","signature":"s"})",
         "invalid semantic version `1.2`: expected major.minor.patch"},
        {R"({"version":"1.0.0","notes":7,"url":"https://x/","signature":"s"})",
         "invalid type for `notes`: number, expected a string"},
        {R"({"version":"1.0.0","pub_date":"2025-13-01T00:00:00Z","url":"https://x/","signature":"s"})",
         "invalid value for `pub_date`: the month is out of range"},
        {R"({"version":"1.0.0","pub_date":20250601,"url":"https://x/","signature":"s"})",
         "invalid type for `pub_date`: number, expected a string"},
        {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"https://x/"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"no-scheme","signature":"s"})", "invalid value for `url`: Bad scheme"},
        {R"({"version":"1.0.0","platforms":[]})", "invalid type for `platforms`: array, expected an object"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":"https://x/"}})",
         "invalid type for `platforms.windows-x86_64`: string, expected an object"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
         "missing field `url` in `platforms.windows-x86_64`"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x/"}}})",
         "missing field `signature` in `platforms.windows-x86_64`"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://bad host/","signature":"s"}}})",
         "invalid value for `platforms.windows-x86_64.url`: Bad hostname"},
        {R"(["1.0.0"])", "invalid type: array, expected an update manifest object"},
        {"<html>",
         "error decoding response body: parse error at line 1, column 1: syntax error while parsing value - "
         "invalid literal; last read: '<'"},
        {"",
         "error decoding response body: parse error at line 1, column 1: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {deep, "the document is nested deeper than 128 levels"},
        {"\xEF\xBB\xBF"
         R"({"version":"1.0.0","url":"https://x/","signature":"s"})",
         "error decoding response body: byte-order mark before the value at line 1, column 1"},
    };
    for (const auto& [body, error] : rows) {
        // Caps the trace, as the deeply nested body alone has over 400 characters.
        SCOPED_TRACE(body.substr(0, 120));
        const auto m = read_manifest(body);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), error);
    }
}

// A well-formed feed for another bundle is a failure of the choice and not of the reading:
// read_manifest succeeds and choose_installer returns the error. An msi entry must not be handed
// to an nsis target.
TEST(Manifest, NamesTheCandidatesWhenNoPlatformEntryFits) {
    const auto m = read_manifest(
        R"({"version":"0.0.1","platforms":{"windows-x86_64-msi":{"url":"https://x/m","signature":"s"}}})");
    ASSERT_TRUE(m) << m.error();
    const auto windows = choose_installer(*m, WINDOWS_NSIS_TARGET);
    ASSERT_FALSE(windows);
    EXPECT_EQ(windows.error(),
              "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
              "response `platforms` object");
    const auto linux = choose_installer(*m, LINUX_TARGET);
    ASSERT_FALSE(linux);
    EXPECT_EQ(linux.error(),
              "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

// fill_placeholders knows {{name}} and its percent-encoded form %7B%7Bname%7D%7D, which is what
// the braces become once a URL has been encoded. An endpoint without placeholders comes back
// unchanged.
TEST(Endpoint, FillsPlaceholdersInBothSpellings) {
    struct Row {
        std::string_view endpoint;
        // Passed as plain text and not parsed: the last row holds bytes that parse_version would
        // refuse.
        std::string_view version;
        std::string_view expected;
    };
    // Inserted versions are percent-encoded byte by byte while letters, digits, dots and hyphens
    // stay: + becomes %2B, the two UTF-8 bytes C3 A9 become %C3%A9 and the control byte 7F becomes
    // %7F. A placeholder used twice is filled both times.
    const Row rows[] = {
        {"https://u.example/quorvel/nimb/latest-win.json", "0.1.7", "https://u.example/quorvel/nimb/latest-win.json"},
        {"https://u.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}", "0.1.7",
         "https://u.example/windows/x86_64/0.1.7?kind=nsis"},
        {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", "1.0.0+build.1",
         "https://u.example/windows-x86_64/1.0.0%2Bbuild.1"},
        {"https://u.example/{{current_version}}/{{current_version}}", "1.0.0-\xC3\xA9\x7F",
         "https://u.example/1.0.0-%C3%A9%7F/1.0.0-%C3%A9%7F"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.endpoint);
        EXPECT_EQ(fill_placeholders(row.endpoint, row.version, WINDOWS_NSIS_TARGET), row.expected);
    }
}

}  // namespace
}  // namespace webshell::updater
