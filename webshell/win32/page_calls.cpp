// Answers to page calls and channel messages to the page, as web messages of JSON.
#include "webshell/win32/page_calls.hpp"

#include "webshell/detail/answer_once.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/page_message.hpp"
#include "webshell/win32/origins.hpp"
#include "webshell/win32/text.hpp"

namespace webshell::detail {
namespace {

// Main thread only.
void post_to_page(PetWindow& window, const std::string& json) {
    if (window.alive()) window.post_json(json);
}

// How an answer reaches the page: a web message naming the document and the call. It
// holds the window, not the web view, which is touched on the main thread only.
class WebMessageDelivery final : public AnswerDelivery {
public:
    WebMessageDelivery(std::shared_ptr<PetWindow> window, CallOrigin origin)
        : m_window(std::move(window)), m_origin(std::move(origin)) {}

    bool value(const std::string& json) override {
        // The page's JSON reader would refuse it.
        if (!nlohmann::json::accept(json)) return false;
        post_to_page(*m_window, answer_value_text(m_origin, json));
        return true;
    }
    void error(const std::string& text) override { post_to_page(*m_window, answer_error_text(m_origin, text)); }

private:
    std::shared_ptr<PetWindow> m_window;
    CallOrigin m_origin;
};

// Messages for one channel of the page, named with the document of the call that made
// it. The window is looked up per message; a posted message holds the window it found.
class WebMessageChannel final : public Channel {
public:
    WebMessageChannel(std::weak_ptr<PetWindow> window, std::optional<std::string> doc, std::string id)
        : m_window(std::move(window)), m_doc(std::move(doc)), m_id(std::move(id)) {}

    bool send(std::string json_text) override {
        auto window = m_window.lock();
        if (!window) return false;
        std::string message = channel_message_text(m_doc, m_id, json_text);
        // Always posted, also from the main thread, so messages keep the order sent
        // whichever threads send them.
        post_to_main([window = std::move(window), message = std::move(message)] { post_to_page(*window, message); });
        return true;
    }

private:
    std::weak_ptr<PetWindow> m_window;
    std::optional<std::string> m_doc;
    std::string m_id;
};

}  // namespace

std::optional<Invoke> read_page_call(const std::shared_ptr<PetWindow>& window, const std::string& invoke_key,
                                     const std::string& source, std::optional<std::wstring_view> text) {
    // Only the top document of our own origin posts here (sub-frames have no channel
    // to this handler); anything else is dropped before its text is read.
    if (!is_page_address(source) || !text) return std::nullopt;
    auto refuse = [&](const Refusal& refusal) -> std::optional<Invoke> {
        if (refusal.origin.id) post_to_page(*window, answer_error_text(refusal.origin, refusal.text));
        return std::nullopt;
    };
    // Judged from its head before the whole text is converted: a keyless or oversized
    // text costs the main thread its head's conversion alone.
    const std::string head = win32::narrow(text->substr(0, PAGE_MESSAGE_HEAD));
    if (auto refused = refuse_unread(head, text->size(), invoke_key)) return refuse(*refused);
    auto message = read_page_message(win32::narrow(*text), invoke_key);
    if (!message) return refuse(message.error());
    if (!message->origin.id) return refuse({message->origin, std::string(MALFORMED_REQUEST)});

    Invoke request;
    request.command = std::move(message->command);
    request.args = std::move(message->args);
    request.responder = std::make_shared<OnceResponder>(std::make_unique<WebMessageDelivery>(window, message->origin));
    // The document that made the call is the one shown now.
    request.reload_if_left = [window, document = window->document()] {
        post_to_main([window, document] { window->reload_if_left(document); });
    };
    request.channel_by_id = [weak = std::weak_ptr<PetWindow>(window),
                             doc = message->origin.doc](std::string_view id) -> std::shared_ptr<Channel> {
        return std::make_shared<WebMessageChannel>(weak, doc, std::string(id));
    };
    return request;
}

}  // namespace webshell::detail
