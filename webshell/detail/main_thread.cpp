#include "webshell/detail/main_thread.hpp"

#include <cstdlib>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

namespace webshell::detail {
namespace {

std::thread::id g_main_thread;

}  // namespace

void remember_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void run_guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        fail_loop(std::string("the event loop failed: ") + e.what());
    } catch (...) {
        fail_loop("the event loop failed");
    }
}

void fail_loop(std::string_view message) {
    std::cerr << message << '\n';
    end_process(LOOP_FAILURE_EXIT_CODE);
}

void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace webshell::detail
