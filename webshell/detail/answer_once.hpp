// Answering one page call exactly once, the same on every backend: the first answer
// stands, a call dropped unanswered is answered with the shell's text, and an answer
// given on another thread is carried to the main thread. A backend gives only how an
// answer reaches its page. Any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "webshell/invoke.hpp"

namespace webshell::detail {

// How an answer reaches the page on one backend. Main thread only, all of it: it is
// made there, every answer is given there and it is dropped there.
class AnswerDelivery {
public:
    virtual ~AnswerDelivery() = default;
    // False when the page cannot read json as a value; nothing reached the page then.
    [[nodiscard]] virtual bool value(const std::string& json) = 0;
    virtual void error(const std::string& text) = 0;
};

// A responder over one delivery. What it posts to the main thread holds the delivery
// itself, so the responder's last reference may go on any thread, before or after its
// answer is delivered.
class OnceResponder final : public Responder {
public:
    explicit OnceResponder(std::unique_ptr<AnswerDelivery> delivery);
    ~OnceResponder() override;

    void resolve(std::string json_text) override;
    void reject(std::string message) override;

private:
    std::shared_ptr<AnswerDelivery> m_delivery;
    std::atomic<bool> m_answered{false};
};

}  // namespace webshell::detail
