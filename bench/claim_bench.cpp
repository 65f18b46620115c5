// Claims a generated pack of 40 files (about 20 MB) from a loopback pet service in a
// child process and prints the time and peak memory next to fetching the same files
// with curl (two at a time) and hashing them with md5sum. Not a test: it only prints.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/testing/fake_app.hpp"

namespace {

using namespace petpacks;
using Clock = std::chrono::steady_clock;

// Times two ways of getting the same files from one local service and compares their medians.
// start_service forks the service and passes its address, file sizes and envelope back through a
// pipe. main first runs the shell baseline on the envelope's URLs, then claim_pet against the same
// origin, reading this process's memory from /proc around each claim. The child has to stay alive
// through both loops and is ended before the figures are printed.
constexpr int RUNS = 3;
constexpr std::size_t FILE_COUNT = 40;

// Resident and peak resident memory of this process in KiB.
long status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the key match as a whole. For "VmRSS:   5120 kB", stol skips the blanks,
        // stops at the unit and gives 5120; a key that is not found gives -1.
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Resets the peak resident figure to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What the parent learns from the child. The sizes are in bytes and in the pack's file order; pid
// is kept so that main can end the child and reap it.
struct Served {
    pid_t pid = 0;
    std::string origin;
    std::string envelope;
    std::vector<std::size_t> sizes;
};

// The service and the pack live in a child, so this process holds none of it.
Served start_service() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const auto pack = testing::make_pack(
            {.file_count = FILE_COUNT, .frames = 8, .frame_width = 96, .frame_height = 248, .noisy = true});
        testing::FakePetService service;
        testing::serve_pack(service, pack);
        std::ostringstream out;
        // The message is the origin on one line, the sizes on the next, then the envelope. The
        // envelope comes last because it is read to the end of the text, so it may hold line
        // breaks of its own.
        out << service.origin() << "\n";
        for (const auto& file : pack.files) out << file.content.size() << " ";
        out << "\n" << testing::envelope_of(pack, service.origin());
        const std::string text = out.str();
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::close(pipe_fds[1]);
        ::pause();
        // _Exit skips the exit handlers and stdio buffers the child inherited from its parent.
        std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[65536];
    // read gives 0 only when no write end is left open, which is why the parent closes its own
    // copy first; otherwise this loop would never end. Pieces are appended because one read may
    // return just part of the message.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    Served served;
    served.pid = pid;
    std::istringstream in(text);
    std::getline(in, served.origin);
    std::string sizes_line;
    std::getline(in, sizes_line);
    std::istringstream sizes(sizes_line);
    for (std::size_t size; sizes >> size;) served.sizes.push_back(size);
    // Stream buffer iterators take the rest byte for byte, where >> would drop white space.
    served.envelope.assign(std::istreambuf_iterator<char>(in), {});
    return served;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sorts its own copy, so the caller's order stays. Three values give index 1, the middle one; an
// even count would give the upper of the two middle values, and an empty list is not allowed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const Served served = start_service();
    const auto envelope = records::read_api_envelope(served.envelope).value();
    // A reference into envelope, which therefore has to outlive both its uses, in the baseline
    // loop and in the printout.
    const auto& files = envelope.data->files;
    std::size_t total_bytes = 0;
    for (auto size : served.sizes) total_bytes += size;
    std::vector<std::size_t> sizes = served.sizes;
    // Sorting through reverse iterators puts the largest first, so sizes[0] and sizes[1] are the
    // two files that set the memory goal.
    std::sort(sizes.rbegin(), sizes.rend());

    std::vector<double> baseline_times;
    for (int run = 0; run < RUNS; ++run) {
        store::testing::TempDir dir;
        std::string command =
            "cd '" + dir.path().string() + "' && curl -s -S --no-progress-meter --fail --parallel --parallel-max 2";
        // curl pairs each -o with a URL in order, so every file lands under its own name in the
        // new folder, where md5sum * then finds it.
        for (const auto& file : files) command += " -o '" + file.path + "' '" + file.url + "'";
        command += " && md5sum * > /dev/null";
        const auto start = Clock::now();
        // The && chain makes a failure of cd, curl or md5sum show up here, so a run cut short is
        // not counted as a fast one.
        if (std::system(command.c_str()) != 0) {
            std::cerr << "curl or md5sum failed\n";
            return 1;
        }
        baseline_times.push_back(seconds_since(start));
    }

    std::vector<double> claim_times;
    long idle_kib = 0;
    long peak_above_idle_kib = 0;
    long first_claim_kib = 0;
    // Run 0 warms up: it loads the TLS and HTTP libraries once, as any first claim
    // of a running program does; it is not counted.
    for (int run = -1; run < RUNS; ++run) {
        // A new data folder for each run, so no claim finds the files of the one before.
        store::testing::TempDir data;
        webshell::testing::FakeApp app;
        app.data_dir = data.path();
        webshell::testing::RecordingChannel channel;
        ClaimSettings settings;
        settings.base_url = served.origin;
        // The peak is reset before the idle reading, so that VmHWM later covers this claim and not
        // an earlier, higher one. With 30000 KiB idle and a peak of 31200, the claim took 1200
        // KiB.
        reset_peak();
        const long idle = status_kib("VmRSS");
        const auto start = Clock::now();
        auto state = claim_pet(app, "ABCD-EFGH-JKMN", channel, settings);
        // Taken before the result is checked and the memory read, so neither adds to the time.
        const double elapsed = seconds_since(start);
        if (!state) {
            std::cerr << "claim failed: " << state.error() << "\n";
            return 1;
        }
        if (run < 0) {
            first_claim_kib = status_kib("VmHWM") - idle;
            continue;
        }
        claim_times.push_back(elapsed);
        idle_kib = idle;
        // Memory keeps the worst counted run, while time uses the median.
        peak_above_idle_kib = std::max(peak_above_idle_kib, status_kib("VmHWM") - idle);
    }

    ::kill(served.pid, SIGTERM);
    ::waitpid(served.pid, nullptr, 0);

    const double claim = median(claim_times);
    const double baseline = median(baseline_times);
    const double two_largest_kib = static_cast<double>(sizes[0] + sizes[1]) / 1024.0;
    std::printf("pack: %zu files, %.1f MB (largest %.0f KiB + %.0f KiB)\n", files.size(), total_bytes / 1e6,
                sizes[0] / 1024.0, sizes[1] / 1024.0);
    std::printf("claim_pet:            %.3f s (median of %d)\n", claim, RUNS);
    std::printf("curl x2 + md5sum:     %.3f s (median of %d)\n", baseline, RUNS);
    // Below 1 the claim is the faster one; 0.50 s against 0.40 s gives 1.25, just within the goal.
    std::printf("ratio:                %.2f (goal <= 1.25)\n", claim / baseline);
    std::printf("idle RSS:             %ld KiB\n", idle_kib);
    std::printf("peak above idle:      %ld KiB (goal <= %.0f KiB, the two largest files)\n", peak_above_idle_kib,
                two_largest_kib);
    std::printf("first claim of the process, above idle: %ld KiB (includes loading the TLS and HTTP libraries)\n",
                first_claim_kib);
    return 0;
}
