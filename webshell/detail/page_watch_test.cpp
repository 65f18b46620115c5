/*
 * Plays timed sequences of events against a PageWatch whose clock reads a local variable, so spans
 * of up to 100 s pass without waiting. Each row gets a fresh watch and a list of steps; a step
 * sets the time, makes one call, checks its result where it has one, and then checks whether
 * clicks pass through. Times are absolute seconds from the row's start, not pauses between steps.
 */
#include "webshell/detail/page_watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using webshell::detail::PageWatch;

// hung only asks and changes nothing, so it can stand between other steps without disturbing them;
// the others each call a method that may change the watch.
enum class Event { asks_on, asks_off, unresponsive, answers, lost, hung, replaced };

struct Step {
    Event event;
    // Seconds since the start, read by the clock when the step runs.
    double at = 0;
    // Checked after every step, whatever its event, so a step that leaves it out expects the
    // window to take the mouse.
    bool ignores_cursor = false;
    // For answers: whether the window is to take the page's wish again; for lost:
    // whether the page is loaded again; for hung: whether it is hung for good. Unused
    // otherwise.
    bool outcome = false;
};

// Losses `every` seconds apart, each with whether it is reloaded.
std::vector<Step> losses(double every, std::vector<bool> reloaded) {
    // The first loss is at 0: losses(19, ...) with four entries gives 0, 19, 38 and 57 s. At 57
    // the first reload is still within the span, so three are held and the fourth loss is refused.
    // At 20 s apart the fourth comes at 60, when the first is exactly a span old and is dropped,
    // leaving two.
    std::vector<Step> steps;
    for (std::size_t i = 0; i < reloaded.size(); ++i) {
        steps.push_back({Event::lost, every * static_cast<double>(i), false, reloaded[i]});
    }
    return steps;
}

TEST(PageWatch, ReloadsAFewLostPagesAndLetsClicksThroughWhileThePageHangs) {
    // Limits are tried from both sides: 59.999 against 60 for the reloads, 29.999 against 30 for a
    // hang. In the row where an answer starts the count again, the second report at 25 moves the
    // limit to 55, although the first came at 0.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"a hung page lets clicks through and takes its wish back once it answers",
         {{Event::asks_off},
          {Event::unresponsive, 0, true},
          {Event::unresponsive, 0, true},
          {Event::answers, 0, false, true},
          {Event::answers, 0, false, false}}},
        {"a page that let clicks through keeps doing so after a hang",
         {{Event::asks_on, 0, true}, {Event::unresponsive, 0, true}, {Event::answers, 0, true, true}}},
        {"the page's own ask ends the hang",
         {{Event::unresponsive, 0, true}, {Event::asks_off, 0, false}, {Event::answers, 0, false, false}}},
        {"a reloaded page takes the mouse, after a hang too",
         {{Event::asks_on, 0, true},
          {Event::unresponsive, 0, true},
          {Event::lost, 0, false, true},
          {Event::answers, 0, false, false}}},
        {"three losses within the span are reloaded, the fourth is not",
         {{Event::lost, 0, false, true},
          {Event::lost, 1, false, true},
          {Event::lost, 2, false, true},
          {Event::lost, 59.999, false, false}}},
        {"a loss once the first reload is a span old is reloaded",
         {{Event::lost, 0, false, true},
          {Event::lost, 1, false, true},
          {Event::lost, 2, false, true},
          {Event::lost, 60, false, true},
          {Event::lost, 60.5, false, false}}},
        {"losses 20 s apart are reloaded for good", losses(20, {true, true, true, true, true, true, true})},
        {"losses 19 s apart end at the fourth", losses(19, {true, true, true, false})},
        {"a page unresponsive for 30 s on end is hung for good, its repeated reports keeping the start",
         {{Event::unresponsive, 0, true},
          {Event::hung, 29.999, true, false},
          {Event::unresponsive, 29.999, true},
          {Event::hung, 30, true, true}}},
        {"an answer starts the count again",
         {{Event::unresponsive, 0, true},
          {Event::answers, 20, false, true},
          {Event::unresponsive, 25, true},
          {Event::hung, 54.999, true, false},
          {Event::hung, 55, true, true}}},
        {"the page's own ask is an answer too",
         {{Event::unresponsive, 0, true}, {Event::asks_off, 10, false}, {Event::hung, 40, false, false}}},
        {"a page ended for its hang is reloaded and counted as lost",
         {{Event::lost, 0, false, true},
          {Event::lost, 1, false, true},
          {Event::unresponsive, 2, true},
          {Event::hung, 32, true, true},
          {Event::lost, 32, false, true},
          {Event::hung, 40, false, false},
          {Event::lost, 40, false, false}}},
        {"a page loaded again though not lost takes the mouse and is not counted",
         {{Event::lost, 0, false, true},
          {Event::lost, 1, false, true},
          {Event::asks_on, 2, true},
          {Event::unresponsive, 2, true},
          {Event::replaced, 3, false},
          {Event::hung, 33, false, false},
          {Event::lost, 34, false, true},
          {Event::lost, 35, false, false}}},
        {"a page never reported unresponsive is not hung",
         {{Event::asks_on, 0, true}, {Event::hung, 100, true, false}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        double now = 0;
        // Takes now by reference, so each assignment in the loop moves the watch's clock. The cast
        // is needed because steady_clock does not take fractional seconds implicitly.
        PageWatch watch([&] {
            return start +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(now));
        });
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = row.steps[i];
            // Set before the call, since the watch reads its clock during it.
            now = step.at;
            switch (step.event) {
                case Event::asks_on: watch.page_asks(true); break;
                case Event::asks_off: watch.page_asks(false); break;
                case Event::unresponsive: watch.page_unresponsive(); break;
                case Event::answers: EXPECT_EQ(watch.page_answers(), step.outcome); break;
                case Event::hung: EXPECT_EQ(watch.hung_for_good(), step.outcome); break;
                case Event::replaced: watch.page_replaced(); break;
                case Event::lost: {
                    const auto reload = watch.page_lost();
                    EXPECT_EQ(reload.has_value(), step.outcome);
                    if (!reload) {
                        // The text says 4 times, one more than RELOADS, because the refused loss
                        // is counted with the three reloaded ones.
                        EXPECT_EQ(reload.error(),
                                  "the web view's page was lost 4 times within 60 s: it is not "
                                  "loaded again");
                    }
                    break;
                }
            }
            EXPECT_EQ(watch.ignores_cursor(), step.ignores_cursor);
        }
    }
}

}  // namespace
