/*
 * Plays the backend for OnceResponder: a queue stands for the main thread's event loop, and a fake
 * delivery notes what reaches the page. An answer given on the test's own thread is delivered at
 * once, while one from a worker waits in the queue until run_posted(). A table of steps covers the
 * orders in which answers and the last reference can come, and a second test lets workers race.
 * Both end by checking what the page saw and that nothing touched the delivery off the main
 * thread.
 */
#include "webshell/detail/answer_once.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "webshell/detail/main_thread.hpp"

namespace {

// The backend's part, played by the test: what is posted to the main thread waits here
// until the test's main thread runs it.
std::mutex g_posted_mutex;
std::deque<std::function<void()>> g_posted;

// Main thread: runs what was posted, in order, each closure dropped here once it ran.
void run_posted() {
    for (;;) {
        // Declared inside the loop so that each closure, and a delivery it may hold last, is gone
        // before the next one is taken.
        std::function<void()> next;
        {
            // Held only while taking the closure: one that posts again while running would
            // otherwise lock this mutex twice.
            std::lock_guard lock(g_posted_mutex);
            if (g_posted.empty()) return;
            next = std::move(g_posted.front());
            g_posted.pop_front();
        }
        next();
    }
}

}  // namespace

namespace webshell::detail {

// The definition OnceResponder links to here. It only queues, so a worker's answer stays
// undelivered for as long as a test likes.
void post_to_main(std::function<void()> fn) {
    std::lock_guard lock(g_posted_mutex);
    g_posted.push_back(std::move(fn));
}

}  // namespace webshell::detail

namespace {

using webshell::Responder;
using webshell::detail::AnswerDelivery;
using webshell::detail::on_main_thread;
using webshell::detail::OnceResponder;

// What reached the page, and whether any of the delivery ran off the main thread.
struct Page {
    std::mutex mutex;
    std::vector<std::string> seen;
    // Never reset, so a single stray call shows at the end.
    bool off_main = false;

    void note(std::string what) {
        std::lock_guard lock(mutex);
        if (!on_main_thread()) off_main = true;
        seen.push_back(std::move(what));
    }
};

// A page that reads a value as JSON does.
class FakeDelivery final : public AnswerDelivery {
public:
    explicit FakeDelivery(Page& page) : m_page(page) {}
    // Puts the release in the same list as the answers, which shows that it comes once, after the
    // answer and on the main thread.
    ~FakeDelivery() override { m_page.note("released"); }

    bool value(const std::string& json) override {
        // False with nothing noted makes the responder send its own error text instead.
        if (!nlohmann::json::accept(json)) return false;
        m_page.note("value " + json);
        return true;
    }
    void error(const std::string& text) override { m_page.note("error " + text); }

private:
    // The page must outlive the delivery, which a queued closure may still hold; the tests
    // therefore empty the queue before their page goes.
    Page& m_page;
};

enum class On { Main, Worker };
enum class Act { Resolve, Reject, Drop };
struct Step {
    On on;
    Act act;
    std::string text = {};
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> page;
};

TEST(OnceResponder, AnswersEachCallOnceOnTheMainThread) {
    // Comes before any answer, since the responder asks on_main_thread() whether to deliver or to
    // post.
    webshell::detail::remember_main_thread();
    const std::string unanswered = "error the command ended without an answer";
    const std::string not_json = "error the answer is not JSON";
    // Each row ends with a Drop, so each page list ends with "released". Take "a value from a
    // worker": the resolve queues a closure that shares the delivery, the drop on the main thread
    // finds the call answered and adds nothing, and run_posted() then notes the value and releases
    // the delivery. A value that is not JSON still uses up the call, so the "failed" after it is
    // lost.
    const Case cases[] = {
        {"a value", {{On::Main, Act::Resolve, "[1]"}, {On::Main, Act::Drop}}, {"value [1]", "released"}},
        {"an error",
         {{On::Main, Act::Reject, "无法读取桌宠位置"}, {On::Main, Act::Drop}},
         {"error 无法读取桌宠位置", "released"}},
        {"the first of two values",
         {{On::Main, Act::Resolve, "1"}, {On::Main, Act::Resolve, "2"}, {On::Main, Act::Drop}},
         {"value 1", "released"}},
        {"a value after an error",
         {{On::Main, Act::Reject, "failed"}, {On::Main, Act::Resolve, "1"}, {On::Main, Act::Drop}},
         {"error failed", "released"}},
        {"an error after a value",
         {{On::Main, Act::Resolve, "1"}, {On::Main, Act::Reject, "failed"}, {On::Main, Act::Drop}},
         {"value 1", "released"}},
        {"dropped unanswered", {{On::Main, Act::Drop}}, {unanswered, "released"}},
        {"a value that is not JSON",
         {{On::Main, Act::Resolve, "{\"a\":"}, {On::Main, Act::Drop}},
         {not_json, "released"}},
        {"an error after a value that is not JSON",
         {{On::Main, Act::Resolve, "nope"}, {On::Main, Act::Reject, "failed"}, {On::Main, Act::Drop}},
         {not_json, "released"}},
        // Dropped on the main thread while the worker's answer is still on its way.
        {"a value from a worker",
         {{On::Worker, Act::Resolve, "{\"x\":1}"}, {On::Main, Act::Drop}},
         {"value {\"x\":1}", "released"}},
        {"an error from a worker that drops it",
         {{On::Worker, Act::Reject, "failed"}, {On::Worker, Act::Drop}},
         {"error failed", "released"}},
        {"dropped unanswered by a worker", {{On::Worker, Act::Drop}}, {unanswered, "released"}},
        {"a value that is not JSON from a worker",
         {{On::Worker, Act::Resolve, "[1,]"}, {On::Worker, Act::Drop}},
         {not_json, "released"}},
        // The second answer comes before the first has reached the page.
        {"a worker's value, then an error on the main thread",
         {{On::Worker, Act::Resolve, "1"}, {On::Main, Act::Reject, "late"}, {On::Main, Act::Drop}},
         {"value 1", "released"}},
        {"a value on the main thread, then a worker's error",
         {{On::Main, Act::Resolve, "1"}, {On::Worker, Act::Reject, "late"}, {On::Worker, Act::Drop}},
         {"value 1", "released"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Page page;
        std::shared_ptr<Responder> responder = std::make_shared<OnceResponder>(std::make_unique<FakeDelivery>(page));
        for (const auto& step : row.steps) {
            // Drop gives up the only reference, which runs the responder's destructor on whichever
            // thread takes the step.
            auto act = [&] {
                switch (step.act) {
                    case Act::Resolve: return responder->resolve(step.text);
                    case Act::Reject: return responder->reject(step.text);
                    case Act::Drop: return responder.reset();
                }
            };
            if (step.on == On::Main) {
                act();
            } else {
                std::thread worker(act);
                // Joined at once, so the steps keep the row's order and the threads never touch
                // the pointer together.
                worker.join();
            }
        }
        run_posted();
        EXPECT_EQ(page.seen, row.page);
        EXPECT_FALSE(page.off_main);
    }
}

TEST(OnceResponder, OfAnswersRacingOnWorkersOneReachesThePage) {
    webshell::detail::remember_main_thread();
    constexpr int WORKERS = 8;
    Page page;
    std::shared_ptr<Responder> responder = std::make_shared<OnceResponder>(std::make_unique<FakeDelivery>(page));
    std::promise<void> gate;
    // Holds the workers back until all of them are started, so that their answers really compete.
    std::shared_future<void> open = gate.get_future().share();
    std::vector<std::thread> workers;
    for (int i = 0; i < WORKERS; ++i) {
        workers.emplace_back([responder, open, i] {
            open.wait();
            // Even numbers resolve and odd ones reject, so both kinds contend for the one answer.
            if (i % 2 == 0)
                responder->resolve(std::to_string(i));
            else
                responder->reject("worker " + std::to_string(i));
        });
    }
    gate.set_value();
    for (auto& worker : workers) worker.join();
    // The winning answer is still queued and holds the delivery, so the page outcome does not
    // depend on the responder being alive.
    responder.reset();
    run_posted();
    // One answer and the release; the other seven leave no trace. Which worker wins differs from
    // run to run, so the first entry's text is not checked.
    ASSERT_EQ(page.seen.size(), 2u);
    EXPECT_EQ(page.seen.back(), "released");
    EXPECT_FALSE(page.off_main);
}

}  // namespace
