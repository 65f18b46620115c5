/*
 * Builds the benchmark's Options from the command line. Defaults come first, the arguments then
 * overwrite them from left to right, and the finished set is checked as a whole, so the order of
 * the options does not matter to the checks. A missing value, an unknown option or a refused
 * combination ends in fail(), which throws.
 */
#include "bench/figures.hpp"
#include "shell/testing/program.hpp"

namespace bench {

Options parse(int argc, char** argv) {
    Options o;
    o.program = shell::testing::program_path();
    o.driven_program = NIMB_DRIVEN_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop's own index on, so the value is not read as an option next; call it once
        // per option. The next argument is taken as it stands, even if it starts with dashes.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--program")
            o.program = value();
        else if (a == "--driven-program")
            o.driven_program = value();
        else if (a == "--before-program")
            o.before_program = value();
        else if (a == "--before-driven-program")
            o.before_driven_program = value();
        else if (a == "--walking-only")
            o.walking_only = true;
        else if (a == "--start-only")
            o.start_only = true;
        else if (a == "--bare-page")
            o.bare_page = value();
        else if (a == "--page-bundle")
            o.page_bundle = value();
        else if (a == "--out")
            o.out = value();
        else if (a == "--json")
            o.json_out = value();
        else if (a == "--soak-minutes")
            o.soak_minutes = std::stoi(value());
        else if (a == "--strip-frames")
            o.strip_frames = std::stoi(value());
        else if (a == "--strip-size")
            o.strip_size = std::stoi(value());
        else if (a == "--strip-ms")
            o.strip_ms = std::stoi(value());
        else if (a == "--runs")
            o.runs = std::stoi(value());
        else if (a == "--calls")
            o.calls = std::stoi(value());
        else if (a == "--cpu-seconds")
            o.cpu_seconds = std::stoi(value());
        else if (a == "--walk-turns")
            o.walk_turns = std::stoi(value());
        else
            fail(
                "unknown option " + a +
                " (--program, --driven-program, --before-program, --before-driven-program, --walking-only, --start-only, --bare-page, --page-bundle, --out, --json, --runs, --calls, --cpu-seconds, --walk-turns,"
                " --soak-minutes, --strip-frames, --strip-size, --strip-ms)");
    }
    // Zero is allowed for the soak minutes only. The strip size starts at 8 because the screen
    // tool draws a bar of size / 8 pixels, which would have no width below that.
    if (o.runs < 1 || o.calls < 1 || o.cpu_seconds < 1 || o.walk_turns < 1 || o.soak_minutes < 0 ||
        o.strip_frames < 1 || o.strip_size < 8 || o.strip_ms < 1) {
        fail("counts must be positive");
    }
    if (o.walking_only && o.start_only) fail("--walking-only and --start-only exclude each other");
    // Checked last, because --driven-program may replace an empty default and --start-only does
    // without this program.
    if (o.driven_program.empty() && !o.start_only) {
        fail("--driven-program PATH is needed: the automation build of the program, which the driver's figures drive");
    }
    return o;
}

}  // namespace bench
