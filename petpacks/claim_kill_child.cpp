// The claim as a program of its own, for the kill tests: claims "abcd-efgh-jkmn" from
// the pet service at argv[1] into the data directory argv[2]. Before every progress
// message, fsync, rename, exchange and removal it prints "step <what>" and waits for one
// byte on its standard input, so that the test can kill it at exactly that step; then it
// prints "done" or "error <text>". With a third argument "without-exchange" every
// exchange is refused as a file system without it refuses, so the publish takes its two
// renames.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "petpacks/petpacks.hpp"
#include "webshell/testing/fake_app.hpp"
#include "webshell/testing/file_faults.hpp"

namespace {

void write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) ::_exit(4);
        done += static_cast<std::size_t>(n);
    }
}

// One step at a time, whichever thread reaches it.
void step(const std::string& what) {
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    write_line("step " + what);
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1) ::_exit(3);
}

class StepChannel : public webshell::Channel {
public:
    bool send(std::string json_text) override {
        step("progress " + json_text);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool without_exchange = argc == 4 && std::string_view(argv[3]) == "without-exchange";
    if (argc != 3 && !without_exchange) {
        std::fprintf(stderr, "usage: %s <pet service URL> <data directory> [without-exchange]\n", argv[0]);
        return 2;
    }
    std::optional<webshell::testing::FileFaults> no_exchange;
    if (without_exchange) {
        auto refused = webshell::testing::exchange_fails("", "");
        refused.times = std::numeric_limits<int>::max();
        no_exchange.emplace(std::vector{refused});
    }
    webshell::testing::set_file_call_observer(
        [](webshell::testing::FileCall call, std::string_view from, std::string_view to) {
            if (call == webshell::testing::FileCall::Rename) {
                step("rename " + std::string(from) + " -> " + std::string(to));
            } else if (call == webshell::testing::FileCall::Exchange) {
                step("exchange " + std::string(from) + " <-> " + std::string(to));
            } else if (call == webshell::testing::FileCall::Remove) {
                step("remove " + std::string(from));
            } else {
                step("fsync " + std::string(from));
            }
        });
    webshell::testing::FakeApp app;
    app.data_dir = std::filesystem::path(argv[2]);
    StepChannel channel;
    petpacks::ClaimSettings settings;
    settings.base_url = argv[1];
    settings.client.request_timeout = std::chrono::seconds(20);
    const auto claimed = petpacks::claim_pet(app, "abcd-efgh-jkmn", channel, settings);
    write_line(claimed ? "done" : "error " + claimed.error());
    return claimed ? 0 : 1;
}
