// RFC 3339 date-times: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM), leap seconds
// included.
#include <string>

#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

// 2000 is a leap year, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12, as it indexes the table; the parser checks the month before it asks
    // for the day's limit.
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Reads a run of exactly `count` digits at `pos` and moves past it.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        // Signs and spaces are refused too, so "+7" is no two-digit number. On failure `pos` stays
        // put, but `value` may hold the digits read so far.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// Takes one character if it is among `one_of`; otherwise, or at the end of the text, `pos` does
// not move.
bool expect(std::string_view s, std::size_t& pos, std::string_view one_of) {
    if (pos >= s.size() || one_of.find(s[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

std::unexpected<std::string> fail(std::string_view reason) { return std::unexpected(std::string(reason)); }

}  // namespace

// Walks the text once from left to right with `pos`, and each part must start exactly where the
// one before ended. The first mismatch decides the error.
Result<DateTime> parse_rfc3339(std::string_view s) {
    DateTime t;
    std::size_t pos = 0;
    if (!read_digits(s, pos, 4, t.year) || !expect(s, pos, "-") || !read_digits(s, pos, 2, t.month) ||
        !expect(s, pos, "-") || !read_digits(s, pos, 2, t.day)) {
        return fail("expected a date of the form YYYY-MM-DD");
    }
    if (t.month < 1 || t.month > 12) return fail("the month is out of range");
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return fail("the day is out of range");
    if (!expect(s, pos, "Tt")) return fail("expected 'T' between the date and the time");
    if (!read_digits(s, pos, 2, t.hour) || !expect(s, pos, ":") || !read_digits(s, pos, 2, t.minute) ||
        !expect(s, pos, ":") || !read_digits(s, pos, 2, t.second)) {
        return fail("expected a time of the form HH:MM:SS");
    }
    if (t.hour > 23) return fail("the hour is out of range");
    if (t.minute > 59) return fail("the minute is out of range");
    // 60 is a leap second.
    if (t.second > 60) return fail("the second is out of range");
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        // The worth of the first fraction digit in nanoseconds. ".25" adds 2 * 100000000 and 5 *
        // 10000000, giving 250000000. After the ninth digit the scale falls to 0, and further
        // digits are only consumed.
        std::uint32_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the ninth are cut, never rounded: rounding could carry the
            // time into the next second and on into the next year.
            if (++digits <= 9) t.nanosecond += static_cast<std::uint32_t>(s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (digits == 0) return fail("expected digits after the decimal point");
    }
    if (expect(s, pos, "Zz")) {
        t.offset_seconds = 0;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const bool west = s[pos] == '-';
        ++pos;
        int hours = 0;
        int minutes = 0;
        if (!read_digits(s, pos, 2, hours) || !expect(s, pos, ":") || !read_digits(s, pos, 2, minutes)) {
            return fail("expected a UTC offset of the form +HH:MM");
        }
        if (hours > 23 || minutes > 59) return fail("the UTC offset is out of range");
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800: negative means west of UTC.
        t.offset_seconds = (west ? -1 : 1) * (hours * 3600 + minutes * 60);
    } else {
        return fail("expected a UTC offset (Z, +HH:MM or -HH:MM)");
    }
    // The whole text must be used up, so even a trailing space is an error.
    if (pos != s.size()) return fail("unexpected characters after the date-time");
    return t;
}

}  // namespace webshell::updater
