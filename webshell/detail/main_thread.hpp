// The main thread of a backend: the toolkit and the web view are touched there only.
// Other threads post closures to it; a posted closure owns everything it touches
// (copies, shared_ptrs, references it took itself), never `this` of an object another
// thread may drop first. The ways the process ends from here are in this file too.
// post_to_main is the backend's own (main_thread.cpp of each platform folder).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string_view>

namespace webshell::detail {

constexpr int LOOP_FAILURE_EXIT_CODE = 101;

// Main thread only, once, before anything is posted.
void remember_main_thread();
[[nodiscard]] bool on_main_thread();

// Runs fn on the main thread after what was posted before it. Any thread. An exception
// escaping fn ends the process with LOOP_FAILURE_EXIT_CODE after a message.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread and waits for its value; at once when already there.
template <class F>
auto run_on_main(F fn) -> decltype(fn()) {
    if (on_main_thread()) return fn();
    using T = decltype(fn());
    auto promise = std::make_shared<std::promise<T>>();
    auto done = promise->get_future();
    post_to_main([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    return done.get();
}

// Runs fn as a handler of the loop: an exception escaping it is a failure of the
// loop (a message on standard error, then exit code 101).
void run_guarded(const std::function<void()>& fn);

[[noreturn]] void fail_loop(std::string_view message);
// Flushes the standard streams and ends the process at once. Other threads may still
// be running work; nothing of ours needs destructors now.
[[noreturn]] void end_process(int code);

}  // namespace webshell::detail
