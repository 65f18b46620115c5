// The release program as the user runs it (no automation, no driver), on a display of
// its own: what its environment must not open.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "shell/testing/display.hpp"
#include "shell/testing/program.hpp"

namespace {

// The program and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const pid_t child : test_support::children_of(tree[i])) tree.push_back(child);
    }
    return tree;
}

// The TCP sockets in the listening state that a process holds, as "address:port" in the
// kernel's hexadecimal form.
std::vector<std::string> listening_sockets(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> found;
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            constexpr std::string_view LISTEN = "0A";
            if (state == LISTEN && inodes.contains(inode)) found.push_back(local);
        }
    }
    return found;
}

// WebKit serves the page's inspector on the address either variable names, to anyone
// who connects; the release program takes neither.
TEST(ReleaseProgram, TheInspectorVariablesOpenNoPort) {
    for (const char* variable : {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"}) {
        SCOPED_TRACE(variable);
        shell::testing::TempDir home;
        shell::testing::PrivateDisplay display;
        const std::string address = "127.0.0.1:" + std::to_string(shell::testing::free_port());
        auto environment = shell::testing::private_environment(home.path(), display.name());
        environment.push_back(std::string(variable) + "=" + address);
        shell::testing::StartedProgram running(shell::testing::program_path(), environment,
                                               (home.path() / "stderr").string());
        // The window is made after the web context, which opens the inspector's port.
        const std::string window = display.wait_for_window("ZorblinNimb");
        ASSERT_FALSE(window.empty());

        std::vector<std::string> listening;
        for (const pid_t pid : process_tree(running.pid())) {
            for (auto& socket : listening_sockets(pid)) listening.push_back(std::to_string(pid) + " " + socket);
        }
        EXPECT_EQ(listening, std::vector<std::string>{});
    }
}

}  // namespace
