// Answers to page calls and channel messages to the page.
#include "webshell/gtk/page_calls.hpp"

#include "webshell/detail/answer_once.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/page_message.hpp"
#include "webshell/gtk/schemes.hpp"

namespace webshell::detail {
namespace {

constexpr std::string_view DELIVER =
    "if (window.__NIMB_BRIDGE__) window.__NIMB_BRIDGE__.__deliver(id, JSON.parse(message));";

// How an answer reaches the page: the reply to its script message. The reply and the JS
// context are referenced for the delivery's whole life and released with it, on the main
// thread, where OnceResponder drops it.
class ScriptReplyDelivery final : public AnswerDelivery {
public:
    ScriptReplyDelivery(WebKitScriptMessageReply* reply, JSCContext* js)
        : m_reply(webkit_script_message_reply_ref(reply)), m_js(JSC_CONTEXT(g_object_ref(js))) {}
    ~ScriptReplyDelivery() override {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_js);
    }
    ScriptReplyDelivery(const ScriptReplyDelivery&) = delete;
    ScriptReplyDelivery& operator=(const ScriptReplyDelivery&) = delete;

    bool value(const std::string& json) override {
        JSCValue* value = jsc_value_new_from_json(m_js, json.c_str());
        if (!value) return false;
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
        return true;
    }
    void error(const std::string& text) override {
        webkit_script_message_reply_return_error_message(m_reply, text.c_str());
    }

private:
    WebKitScriptMessageReply* const m_reply;
    JSCContext* const m_js;
};

// Messages for one channel of the page. The window is looked up per message; a posted
// message holds the window it found.
class GtkChannel final : public Channel {
public:
    GtkChannel(std::weak_ptr<PetWindow> window, std::string id) : m_window(std::move(window)), m_id(std::move(id)) {}

    bool send(std::string json_text) override {
        auto window = m_window.lock();
        if (!window) return false;
        // Always posted, also from the main thread, so messages keep the order sent
        // whichever threads send them.
        post_to_main([window = std::move(window), id = m_id, json = std::move(json_text)] {
            if (!window->alive()) return;
            // One function body for every message, its values as arguments: the engine keeps
            // what it compiled for each distinct script text until memory runs short, so a
            // script per message made the web process grow with every message.
            GVariantDict args;
            g_variant_dict_init(&args, nullptr);
            g_variant_dict_insert(&args, "id", "s", id.c_str());
            g_variant_dict_insert(&args, "message", "s", json.c_str());
            webkit_web_view_call_async_javascript_function(
                window->view(), DELIVER.data(), static_cast<gssize>(DELIVER.size()), g_variant_dict_end(&args), nullptr,
                nullptr, nullptr, nullptr, nullptr);
        });
        return true;
    }

private:
    std::weak_ptr<PetWindow> m_window;
    std::string m_id;
};

}  // namespace

std::optional<Invoke> read_page_call(const std::shared_ptr<PetWindow>& window, const std::string& invoke_key,
                                     JSCValue* value, WebKitScriptMessageReply* reply) {
    auto refuse = [reply](std::string_view why) {
        webkit_script_message_reply_return_error_message(reply, std::string(why).c_str());
        return std::nullopt;
    };
    // The address of the window's document: the window holds no frames (page_policy.cpp),
    // so it is the address of the document that sent the message.
    const gchar* uri = window->view() ? webkit_web_view_get_uri(window->view()) : nullptr;
    if (!uri || !is_page_address(uri)) return refuse(not_our_page());
    // Anything but a text reads as an empty text, which is no request.
    GBytes* text = jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr;
    gsize size = 0;
    const auto* bytes = text ? static_cast<const char*>(g_bytes_get_data(text, &size)) : nullptr;
    auto message = read_page_message(std::string_view(bytes ? bytes : "", size), invoke_key);
    if (text) g_bytes_unref(text);
    if (!message) return refuse(message.error().text);

    Invoke request;
    request.command = std::move(message->command);
    request.args = std::move(message->args);
    request.responder =
        std::make_shared<OnceResponder>(std::make_unique<ScriptReplyDelivery>(reply, jsc_value_get_context(value)));
    request.channel_by_id = [weak = std::weak_ptr<PetWindow>(window)](std::string_view id) -> std::shared_ptr<Channel> {
        return std::make_shared<GtkChannel>(weak, std::string(id));
    };
    return request;
}

}  // namespace webshell::detail
