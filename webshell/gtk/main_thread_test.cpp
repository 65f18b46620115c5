/*
 * Runs posting to the main thread against a real GLib loop: the test's own thread registers as the
 * main thread, then iterates the default context, which is where posted closures run.
 */
#include "webshell/detail/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using webshell::detail::post_to_main;
using webshell::detail::remember_main_thread;
using webshell::detail::run_on_main;

// Runs the default main context until done is set.
void iterate_until(const bool& done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

TEST(MainThreadDeathTest, AnExceptionEscapingAPostedClosureEndsTheLoopWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The flag stays false, so the child can leave the loop only by exiting.
    EXPECT_EXIT(
        {
            remember_main_thread();
            post_to_main([] { throw std::runtime_error("boom"); });
            const bool never = false;
            iterate_until(never);
        },
        ::testing::ExitedWithCode(101), "the event loop failed: boom");
}

TEST(MainThread, AReadFromAWorkerWaitsForTheMainThreadsAnswer) {
    remember_main_thread();
    bool done = false;
    int answer = 0;
    std::thread worker([&] {
        answer = run_on_main([] { return 42; });
        // The flag is set in a posted closure, so only the main thread touches it and it needs no
        // lock. The answer is written by the worker and read after the join.
        post_to_main([&done] { done = true; });
    });
    iterate_until(done);
    worker.join();
    EXPECT_EQ(answer, 42);
}

}  // namespace
