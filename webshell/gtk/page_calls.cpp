// Answers to page calls and channel messages to the page.
#include "webshell/gtk/page_calls.hpp"

#include "webshell/detail/answer_once.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/bridge.hpp"
#include "webshell/detail/page_message.hpp"
#include "webshell/gtk/bridge.hpp"
#include "webshell/gtk/schemes.hpp"

namespace webshell::detail {
namespace {

// Run in the relay's world, where channel messages go on to the page's bridge as text.
constexpr std::string_view DELIVER = "if (typeof window.@DELIVER@ === \"function\") window.@DELIVER@(text);";

const std::string& deliver_body() {
    static const std::string body = [] {
        std::string text(DELIVER);
        fill_mark(text, "@DELIVER@", RELAY_DELIVER);
        return text;
    }();
    return body;
}

// How an answer reaches the page: the reply to its script message, a value as its JSON
// text (the relay hands the page strings only). The reply and the JS context are
// referenced for the delivery's whole life and released with it, on the main thread,
// where OnceResponder drops it.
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
        // The page's JSON reader would refuse it.
        if (!nlohmann::json::accept(json)) return false;
        JSCValue* value = jsc_value_new_string(m_js, json.c_str());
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

// Messages for one channel of the page, named with the document of the call that made
// it: the view may hold another document by the time one arrives. The window is looked
// up per message; a posted message holds the window it found.
class GtkChannel final : public Channel {
public:
    GtkChannel(std::weak_ptr<PetWindow> window, std::optional<std::string> doc, std::string id)
        : m_window(std::move(window)), m_doc(std::move(doc)), m_id(std::move(id)) {}

    bool send(std::string json_text) override {
        auto window = m_window.lock();
        if (!window) return false;
        // Always posted, also from the main thread, so messages keep the order sent
        // whichever threads send them.
        post_to_main([window = std::move(window), text = channel_message_text(m_doc, m_id, json_text)] {
            if (!window->alive()) return;
            // One function body for every message, its text as an argument: the engine keeps
            // what it compiled for each distinct script text until memory runs short, so a
            // script per message made the web process grow with every message.
            GVariantDict args;
            g_variant_dict_init(&args, nullptr);
            g_variant_dict_insert(&args, "text", "s", text.c_str());
            const std::string& body = deliver_body();
            webkit_web_view_call_async_javascript_function(window->view(), body.data(),
                                                           static_cast<gssize>(body.size()), g_variant_dict_end(&args),
                                                           RELAY_WORLD.data(), nullptr, nullptr, nullptr, nullptr);
        });
        return true;
    }

private:
    std::weak_ptr<PetWindow> m_window;
    std::optional<std::string> m_doc;
    std::string m_id;
};

// A string's own method, called on it in its context: its length and its head are read
// without converting the rest of it.
JSCValue* string_method(JSCValue* text, const char* name, std::size_t argument) {
    return jsc_value_object_invoke_method(text, name, G_TYPE_INT, 0, G_TYPE_INT, static_cast<int>(argument),
                                          G_TYPE_NONE);
}

// The refusal of a text from its length and head alone, before the whole of it is copied.
std::optional<Refusal> refuse_unread_text(JSCValue* text, const std::string& invoke_key) {
    JSCValue* length = jsc_value_object_get_property(text, "length");
    const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (length) g_object_unref(length);
    JSCValue* head = string_method(text, "slice", PAGE_MESSAGE_HEAD);
    char* head_text = head && jsc_value_is_string(head) ? jsc_value_to_string(head) : nullptr;
    if (head) g_object_unref(head);
    auto refused = refuse_unread(head_text ? head_text : "", static_cast<std::size_t>(units), invoke_key);
    g_free(head_text);
    return refused;
}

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
    // The relay posts strings only.
    if (!jsc_value_is_string(value)) return refuse(MALFORMED_REQUEST);
    if (auto refused = refuse_unread_text(value, invoke_key)) return refuse(refused->text);
    GBytes* text = jsc_value_to_string_as_bytes(value);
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
    request.channel_by_id = [weak = std::weak_ptr<PetWindow>(window),
                             doc = message->origin.doc](std::string_view id) -> std::shared_ptr<Channel> {
        return std::make_shared<GtkChannel>(weak, doc, std::string(id));
    };
    // Holds the window only while it asks: a call may outlive it.
    request.reload_if_left = [weak = std::weak_ptr<PetWindow>(window), document = window->document()] {
        if (auto shown = weak.lock()) (void)shown->reload_if_left(document);
    };
    return request;
}

}  // namespace webshell::detail
