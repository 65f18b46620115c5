// Semantic versions: strict parsing, canonical text and ordering.
#include <algorithm>
#include <charconv>

#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

// Turns version text into its parts, the parts back into text, and puts versions in order.
// parse_version cuts the text from its end, first build metadata, then the pre-release, then the
// three numbers, and the first part that breaks a rule ends it with an error quoting the whole
// input. Ordering goes the other way, from the major number to the build metadata, and the
// header's equality rests on it, so versions that differ only in build metadata are not equal. The
// digit test serves both sides: it decides which identifiers may not have leading zeros and which
// compare as numbers.
bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string invalid(std::string_view text, std::string_view reason) {
    return "invalid semantic version `" + std::string(text) + "`: " + std::string(reason);
}

// Checks run from the most basic fault to the least, so each message names the real cause. The
// whole text is passed along only for that message.
Result<std::uint64_t> parse_number(std::string_view whole, std::string_view part, std::string_view name) {
    if (part.empty()) {
        return std::unexpected(invalid(whole, "the " + std::string(name) + " number is missing"));
    }
    if (!is_digits(part)) {
        return std::unexpected(invalid(whole, "the " + std::string(name) + " number is not a decimal number"));
    }
    // The size test lets a plain "0" pass while "01" is refused.
    if (part.size() > 1 && part.front() == '0') {
        return std::unexpected(invalid(whole, "the " + std::string(name) + " number has a leading zero"));
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Only digits get this far, so what fails here is overflow: 18446744073709551615 is the
    // largest number accepted.
    if (ec != std::errc{} || end != part.data() + part.size()) {
        return std::unexpected(invalid(whole, "the " + std::string(name) + " number is too large"));
    }
    return value;
}

// Dot-separated identifiers of a pre-release (numeric ones without leading zeros) or
// of build metadata (leading zeros allowed).
Result<std::vector<std::string>> parse_identifiers(std::string_view whole, std::string_view part, bool pre_release) {
    const std::string what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = part.find('.', start);
        // After a trailing dot, start equals the size and substr gives an empty view, so "beta."
        // is refused like "beta..1".
        const std::string_view id = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
        if (id.empty()) {
            return std::unexpected(invalid(whole, "an identifier of the " + what + " is empty"));
        }
        if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
            return std::unexpected(invalid(whole, "the " + what + " holds a character other than 0-9, A-Z, a-z and -"));
        }
        // Only all-digit identifiers fall under this rule: "01" is refused, "0" and "01a" pass.
        if (pre_release && is_digits(id) && id.size() > 1 && id.front() == '0') {
            return std::unexpected(invalid(whole, "a numeric pre-release identifier has a leading zero"));
        }
        identifiers.emplace_back(id);
        if (dot == std::string_view::npos) {
            return identifiers;
        }
        start = dot + 1;
    }
}

// Digits compare by value (longer without leading zeros is larger), then the one with
// fewer leading zeros first, so that only equal texts compare equal.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // For all zeros the search finds nothing and min clamps to the size, so "000" becomes empty
    // and ranks below "1".
    const auto strip = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size())); };
    const std::string_view va = strip(a);
    const std::string_view vb = strip(b);
    // Comparing lengths and then text avoids any conversion, so identifiers of any length cannot
    // overflow: "12" beats "9" by length.
    if (va.size() != vb.size()) return va.size() <=> vb.size();
    if (auto c = va.compare(vb) <=> 0; c != 0) return c;
    // Equal values with different zeros, such as "1" before "01"; in parsed versions only build
    // metadata can hold these.
    return a.size() <=> b.size();
}

// Identifiers left to right: numeric ones numerically and below alphanumeric ones,
// alphanumeric ones in ASCII order; more identifiers rank higher when all before agree.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool na = is_digits(a[i]);
        const bool nb = is_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) {
            c = compare_numeric(a[i], b[i]);
        } else if (na != nb) {
            c = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = a[i].compare(b[i]) <=> 0;
        }
        if (c != 0) return c;
    }
    // Reached when the shared identifiers agree: "beta" ranks below "beta.1", and two empty lists
    // are equal.
    return a.size() <=> b.size();
}

// Relies on identifiers being non-empty, as parse_identifiers ensures, because the separator is
// added only once the text has content.
std::string join_dotted(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) {
        if (!text.empty()) text += '.';
        text += id;
    }
    return text;
}

}  // namespace

// Leading "v" characters are not kept, so "v1.2.0" parses and comes back as "1.2.0".
std::string Version::text() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) s += "-" + join_dotted(pre_release);
    if (!build.empty()) s += "+" + join_dotted(build);
    return s;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below the release itself.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        // Exactly one side has a pre-release here, so 1.0.0 ranks above 1.0.0-rc.1 without looking
        // at identifiers.
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    // Equal precedence: no build metadata ranks lowest (an empty list is shorter).
    return compare_identifiers(a.build, b.build);
}

Result<Version> parse_version(std::string_view text) {
    // Kept before the prefix is dropped, so errors quote the text as it was given.
    const std::string_view whole = text;
    // For text made only of "v", the search finds nothing; the clamp then removes everything and
    // the empty check reports it.
    text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
    if (text.empty()) {
        return std::unexpected(invalid(whole, "the text is empty"));
    }
    Version v;
    std::string_view rest = text;
    // The plus sign is cut first because build metadata may contain hyphens: in "1.0.0+a-b" the
    // hyphen starts no pre-release. A second plus stays in the build part and is refused there as
    // a bad character.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(whole, rest.substr(plus + 1), false);
        if (!build) return std::unexpected(std::move(build.error()));
        v.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    // The first hyphen divides, later ones belong to the identifiers: "1.0.0-a-b" has the
    // pre-release "a-b".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(whole, rest.substr(dash + 1), true);
        if (!pre) return std::unexpected(std::move(pre.error()));
        v.pre_release = std::move(*pre);
        rest = rest.substr(0, dash);
    }
    const auto dot1 = rest.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || rest.find('.', dot2 + 1) != std::string_view::npos) {
        return std::unexpected(invalid(whole, "expected major.minor.patch"));
    }
    auto major = parse_number(whole, rest.substr(0, dot1), "major");
    if (!major) return std::unexpected(std::move(major.error()));
    // In "1.20.3" the dots are at 1 and 4, giving 4 - 1 - 1 = 2 characters; "1..3" gives none and
    // is reported as a missing number.
    auto minor = parse_number(whole, rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
    if (!minor) return std::unexpected(std::move(minor.error()));
    auto patch = parse_number(whole, rest.substr(dot2 + 1), "patch");
    if (!patch) return std::unexpected(std::move(patch.error()));
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace webshell::updater
