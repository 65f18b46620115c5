#include "webshell/detail/answer_once.hpp"

#include <utility>

#include "webshell/detail/main_thread.hpp"

namespace webshell::detail {
namespace {

// Runs fn at once on the main thread, else posts it there. Either way the closure, with
// the delivery it holds, is dropped on the main thread.
template <class F>
void on_main(F fn) {
    if (on_main_thread())
        fn();
    else
        post_to_main(std::move(fn));
}

constexpr std::string_view NOT_JSON = "the answer is not JSON";
// Main thread only.
void deliver_value(AnswerDelivery& delivery, const std::string& json) {
    // The page's JSON reader would refuse it; the call gets the reason instead.
    if (!delivery.value(json)) delivery.error(std::string(NOT_JSON));
}

}  // namespace

OnceResponder::OnceResponder(std::unique_ptr<AnswerDelivery> delivery) : m_delivery(std::move(delivery)) {}

constexpr std::string_view UNANSWERED = "the command ended without an answer";
OnceResponder::~OnceResponder() {
    const bool answered = m_answered.load();
    // The delivery goes with the closure, to be dropped on the main thread; an answer
    // still on its way there holds it too.
    on_main([delivery = std::move(m_delivery), answered] {
        if (!answered) delivery->error(std::string(UNANSWERED));
    });
}

void OnceResponder::resolve(std::string json_text) {
    if (m_answered.exchange(true)) return;
    on_main([delivery = m_delivery, json = std::move(json_text)] { deliver_value(*delivery, json); });
}

void OnceResponder::reject(std::string message) {
    if (m_answered.exchange(true)) return;
    on_main([delivery = m_delivery, text = std::move(message)] { delivery->error(text); });
}

}  // namespace webshell::detail
