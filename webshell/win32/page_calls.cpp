// Answers to page calls and channel messages to the page, as web messages of JSON.
#include "webshell/win32/page_calls.hpp"

#include "webshell/detail/answer_once.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/page_message.hpp"
#include "webshell/win32/origins.hpp"

namespace webshell::detail {
namespace {

constexpr std::string_view MALFORMED = "malformed request";

std::string error_message(std::int64_t id, std::string_view text) {
    return nlohmann::json{{"id", id}, {"error", text}}.dump();
}

// The answer around a value that is JSON already, without parsing it again.
std::string value_message(std::int64_t id, const std::string& json) {
    return "{\"id\":" + std::to_string(id) + ",\"value\":" + json + "}";
}

// Main thread only.
void post_to_page(PetWindow& window, const std::string& json) {
    if (window.alive()) window.post_json(json);
}

// How an answer reaches the page: a web message naming the call. It holds the window,
// not the web view, which is touched on the main thread only.
class WebMessageDelivery final : public AnswerDelivery {
public:
    WebMessageDelivery(std::shared_ptr<PetWindow> window, std::int64_t id) : m_window(std::move(window)), m_id(id) {}

    bool value(const std::string& json) override {
        // The page's JSON reader would refuse it.
        if (!nlohmann::json::accept(json)) return false;
        post_to_page(*m_window, value_message(m_id, json));
        return true;
    }
    void error(const std::string& text) override { post_to_page(*m_window, error_message(m_id, text)); }

private:
    std::shared_ptr<PetWindow> m_window;
    std::int64_t m_id;
};

// Messages for one channel of the page. The window is looked up per message; a posted
// message holds the window it found.
class WebMessageChannel final : public Channel {
public:
    WebMessageChannel(std::weak_ptr<PetWindow> window, std::string id)
        : m_window(std::move(window)), m_id(std::move(id)) {}

    bool send(std::string json_text) override {
        auto window = m_window.lock();
        if (!window) return false;
        std::string message = "{\"channel\":" + nlohmann::json(m_id).dump() + ",\"message\":" + json_text + "}";
        // Always posted, also from the main thread, so messages keep the order sent
        // whichever threads send them.
        post_to_main([window = std::move(window), message = std::move(message)] { post_to_page(*window, message); });
        return true;
    }

private:
    std::weak_ptr<PetWindow> m_window;
    std::string m_id;
};

}  // namespace

std::optional<Invoke> read_page_call(const std::shared_ptr<PetWindow>& window, const std::string& invoke_key,
                                     const std::string& source, const std::optional<std::string>& text) {
    // Only the top document of our own origin posts here (sub-frames have no channel
    // to this handler); anything else is dropped before its text is read.
    if (!is_page_address(source) || !text) return std::nullopt;
    auto message = read_page_message(*text, invoke_key);
    const std::optional<std::int64_t> id = message ? message->id : message.error().id;
    auto refuse = [&](std::string_view why) -> std::optional<Invoke> {
        if (id) post_to_page(*window, error_message(*id, why));
        return std::nullopt;
    };
    if (!message) return refuse(message.error().text);
    if (!id) return refuse(MALFORMED);

    Invoke request;
    request.command = std::move(message->command);
    request.args = std::move(message->args);
    request.responder = std::make_shared<OnceResponder>(std::make_unique<WebMessageDelivery>(window, *id));
    request.channel_by_id = [weak = std::weak_ptr<PetWindow>(window)](std::string_view id) -> std::shared_ptr<Channel> {
        return std::make_shared<WebMessageChannel>(weak, std::string(id));
    };
    return request;
}

}  // namespace webshell::detail
