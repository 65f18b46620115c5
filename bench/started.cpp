// A program started without the driver, up to the page's first command at its native
// side. The bare page writes that arrival to the file NIMB_REPORT_COMMANDS names. The
// release build writes nothing; the page's first command there, load_desktop_state, is the
// one command that opens desktop-state.json, so the moment the program opens that file is
// the arrival. The rows of a start-up figure are taken in turns, and each program's web
// process is seen in WebKit's sandbox or not.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/figures.hpp"
#include "bench/procfs.hpp"

namespace bench {
namespace {

// The automation build and the bare page write the arrival of each page command to the
// file this variable names, as "<CLOCK_MONOTONIC ns> <command>" lines.
constexpr const char* REPORT_COMMANDS_VARIABLE = "NIMB_REPORT_COMMANDS";
constexpr std::string_view APP_IDENTIFIER = "com.quorvel.nimb";
constexpr std::string_view DESKTOP_STATE_FILE = "desktop-state.json";
constexpr std::string_view NOTHING_CLAIMED = R"({"pet":null,"claimedAt":null})";
constexpr auto FIRST_COMMAND_LIMIT = 60s;
constexpr int POLL_STEP_MS = 2;
// WebKit starts its sandboxed web process (and the bus proxy) under bubblewrap, which stays
// as its parent.
constexpr std::string_view BUBBLEWRAP = "bwrap";

// The opening of one file, seen from the start of the watch.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& file)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(file.filename().string()) {
        if (m_fd < 0 || inotify_add_watch(m_fd, file.parent_path().c_str(), IN_OPEN) < 0) {
            fail("cannot watch " + file.parent_path().string());
        }
    }
    ~OpenWatch() { close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // True once the file has been opened; waits at most step_ms for it.
    bool opened(int step_ms) {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, step_ms) <= 0) return false;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->len > 0 && m_name == event->name) return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        return false;
    }

private:
    int m_fd;
    std::string m_name;
};

}  // namespace

fs::path arrivals_file(const fs::path& home) { return home / "commands.txt"; }

Environment private_environment(const fs::path& home) {
    return {{"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {REPORT_COMMANDS_VARIABLE, arrivals_file(home).string()}};
}

Kind bare_kind(std::string label, const Options& o, const std::string& folder,
               const std::vector<std::string>& options) {
    Kind kind;
    kind.label = std::move(label);
    kind.argv = {o.bare_page};
    kind.argv.insert(kind.argv.end(), options.begin(), options.end());
    kind.home = run_folder() / folder;
    kind.env = private_environment(kind.home);
    fs::create_directories(kind.home);
    return kind;
}

Kind program_kind(std::string label, const std::string& program, const std::string& folder) {
    Kind kind;
    kind.label = std::move(label);
    kind.argv = {program};
    kind.home = run_folder() / folder;
    kind.env = private_environment(kind.home);
    const fs::path data = kind.home / "data" / APP_IDENTIFIER;
    fs::create_directories(data);
    kind.opened_by_first_command = data / DESKTOP_STATE_FILE;
    // The state a program that never claimed reads: the same as no file, but one to open.
    std::ofstream(kind.opened_by_first_command) << NOTHING_CLAIMED;
    return kind;
}

std::vector<Arrival> read_arrivals(const fs::path& path) {
    std::vector<Arrival> list;
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // a line still being written
        const auto space = line.find(' ');
        std::int64_t ns = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + std::min(space, line.size()), ns);
        if (space == std::string::npos || error != std::errc() || end != line.data() + space) continue;
        list.push_back({ns, line.substr(space + 1)});
    }
    return list;
}

Started start_to_first_command(const Kind& kind) {
    const fs::path output = kind.home / "output.txt";
    std::error_code ec;
    fs::remove(arrivals_file(kind.home), ec);  // the run before must not be read as this one
    std::optional<OpenWatch> watch;
    if (!kind.opened_by_first_command.empty()) watch.emplace(kind.opened_by_first_command);
    Started started;
    started.launched_ns = monotonic_ns();
    started.pid = launch(kind.argv, kind.env, output);
    const auto end = std::chrono::steady_clock::now() + FIRST_COMMAND_LIMIT;
    while (std::chrono::steady_clock::now() < end && !gone(started.pid)) {
        if (watch) {
            if (watch->opened(POLL_STEP_MS)) {
                started.first_command_ns = monotonic_ns();
                started.sandboxed = in_sandbox(started.pid);
                return started;
            }
        } else if (const auto list = read_arrivals(arrivals_file(kind.home)); !list.empty()) {
            started.first_command_ns = list.front().ns;
            started.sandboxed = in_sandbox(started.pid);
            return started;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_STEP_MS));
        }
    }
    stop(started.pid);
    fail(kind.label + " never reached its first command; its output:\n" + read_text(output));
}

bool in_sandbox(pid_t pid) {
    const auto tree = process_tree(pid);
    return std::ranges::any_of(tree, [](const ProcessInfo& p) { return p.name == BUBBLEWRAP; });
}

void note_sandbox(Kind& kind, bool sandboxed) {
    if (kind.sandboxed && *kind.sandboxed != sandboxed)
        fail(kind.label + " ran in WebKit's sandbox in one run and without it in another");
    kind.sandboxed = sandboxed;
}

std::vector<Kind*> Beside::rows() const {
    std::vector<Kind*> rows{bare};
    if (sandboxed) rows.push_back(sandboxed);
    if (bundle) rows.push_back(bundle);
    rows.push_back(ours);
    if (before) rows.push_back(before);
    return rows;
}

void take_turns(const Beside& beside, int turns, const std::function<void(Kind&, bool last)>& once) {
    const std::vector<Kind*> rows = beside.rows();
    for (int turn = 0; turn < turns; ++turn) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Kind& kind = *rows[(static_cast<std::size_t>(turn) + i) % rows.size()];
            once(kind, turn + 1 == turns);
            const bool meant = &kind == beside.sandboxed || (beside.sandboxed && &kind == beside.bundle);
            if (meant && !kind.sandboxed.value_or(false))
                fail(kind.label + " ran without WebKit's sandbox; its output:\n" + read_text(kind.home / "output.txt"));
        }
    }
}

namespace {

// The median of each turn's own ratio: the rows of one turn ran under the same load.
double turns_ratio(const std::vector<double>& ms, const std::vector<double>& floor_ms) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(ms.size(), floor_ms.size()); ++i) ratios.push_back(ms[i] / floor_ms[i]);
    return median(ratios);
}

}  // namespace

void print_beside(std::ostream& out, const Beside& beside, std::vector<double> Kind::*figure, double goal) {
    for (const Kind* kind : beside.rows()) {
        const auto& ms = kind->*figure;
        out << text_of("  %-28s %8.0f   runs: %s\n", kind->label.c_str(), median(ms), list_of(ms).c_str());
    }
    const auto& bare = beside.bare->*figure;
    const auto& floor = beside.sandboxed ? beside.sandboxed->*figure : bare;
    if (beside.sandboxed) {
        out << text_of("  WebKit's sandbox: %.2fx the bare page (the turns' own ratios: %.2fx)\n",
                       median(floor) / median(bare), turns_ratio(floor, bare));
    } else {
        out << "  " << beside.ours->label
            << " ran without WebKit's sandbox here (its output says why): its floor is the bare page\n";
    }
    // What the program's page costs on that floor, and what the program adds to its page.
    if (beside.bundle) {
        const auto& page = beside.bundle->*figure;
        out << text_of("  its page: %.2fx the bare page on that floor (the turns' own ratios: %.2fx)\n",
                       median(page) / median(floor), turns_ratio(page, floor));
        out << text_of("  %s: %.2fx the bare page showing its page (the turns' own ratios: %.2fx)\n",
                       beside.ours->label.c_str(), median(beside.ours->*figure) / median(page),
                       turns_ratio(beside.ours->*figure, page));
    }
    for (const Kind* kind : {beside.ours, beside.before}) {
        if (!kind || !beside.sandboxed) continue;
        const auto& ms = kind->*figure;
        out << text_of("  %s: %.2fx the page in the sandbox (the turns' own ratios: %.2fx), %.2fx the bare page\n",
                       kind->label.c_str(), median(ms) / median(floor), turns_ratio(ms, floor),
                       median(ms) / median(bare));
    }
    const double ratio = median(beside.ours->*figure) / median(floor);
    out << text_of("  ratio %.2fx%s; goal <= %gx: %s\n", ratio,
                   beside.sandboxed ? " against the bare page in the sandbox the program runs in" : "", goal,
                   verdict(ratio <= goal));
}

nlohmann::ordered_json medians_json(const Beside& beside, std::vector<double> Kind::*figure) {
    nlohmann::ordered_json medians = {
        {"ours", median(beside.ours->*figure)},
        {"bare", median(beside.bare->*figure)},
        {"bare_sandboxed", beside.sandboxed ? json(median(beside.sandboxed->*figure)) : json(nullptr)}};
    if (beside.bundle) medians["bare_with_bundle"] = median(beside.bundle->*figure);
    if (beside.before) medians["before"] = median(beside.before->*figure);
    return medians;
}

}  // namespace bench
