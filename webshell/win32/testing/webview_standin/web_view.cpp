#include "webshell/win32/testing/webview_standin/web_view.hpp"

#include "webshell/win32/testing/webview_standin/chromium.hpp"
#include "webshell/win32/testing/webview_standin/navigation.hpp"
#include "webshell/win32/testing/webview_standin/web_message.hpp"
#include "webshell/win32/testing/webview_standin/web_resource.hpp"
#include "webshell/win32/text.hpp"

namespace standin {
namespace {

using webshell::win32::narrow;
using webshell::win32::widen;

constexpr std::string_view APP_PAGE = "http://nimb.localhost/index.html";

// WebView2's filter patterns: "*" stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == L'*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (matches(pattern.substr(1), text.substr(skip))) return true;
        }
        return false;
    }
    return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_named(const std::string& name) {
    static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> contexts[] = {
        {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
        {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
        {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {"media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
        {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
        {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {"xhr", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
        {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
    };
    for (const auto& [text, context] : contexts) {
        if (name == text) return context;
    }
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

std::wstring text_of(const json& request, const char* key, std::string_view fallback = {}) {
    return widen(request.contains(key) && request[key].is_string() ? request[key].get<std::string>()
                                                                   : std::string(fallback));
}

}  // namespace

WebView::WebView(ComPtr<ICoreWebView2Environment> environment)
    : m_environment(std::move(environment)), m_settings(make<Settings>()) {}

void WebView::take_requests() {
    ComPtr<WebView> self(this);
    auto& control = Control::get();
    control.handle("request", [self](const json& r, Reply reply) { self->request_resource(r, std::move(reply)); });
    control.handle("message", [self](const json& r, Reply reply) { self->post_message(r, std::move(reply)); });
    control.handle("navigate", [self](const json& r, Reply reply) { self->navigate_page(r, std::move(reply)); });
    control.handle("new_window", [self](const json& r, Reply reply) { self->open_window(r, std::move(reply)); });
    control.handle("download", [self](const json& r, Reply reply) { self->start_download(r, std::move(reply)); });
    control.handle("web_view", [self](const json&, Reply reply) { reply(self->state()); });
}

json WebView::state() const {
    json scripts = json::array();
    for (const auto& [id, script] : m_scripts) scripts.push_back(narrow(script));
    json filters = json::array();
    for (const auto& filter : m_filters) {
        filters.push_back({{"uri", narrow(filter.pattern)}, {"context", static_cast<int>(filter.context)}});
    }
    return {{"source", narrow(m_source)},
            {"settings", m_settings->put_values()},
            {"scripts", scripts},
            {"filters", filters},
            {"handlers",
             {{"navigationStarting", m_navigation_starting.size()},
              {"frameNavigationStarting", m_frame_navigation_starting.size()},
              {"webMessageReceived", m_web_message_received.size()},
              {"newWindowRequested", m_new_window_requested.size()},
              {"webResourceRequested", m_web_resource_requested.size()},
              {"downloadStarting", m_download_starting.size()}}}};
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (settings == nullptr) return E_POINTER;
    *settings = ComPtr<Settings>(m_settings).Detach();
    return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri) { return co_string(m_source, uri); }

HRESULT WebView::Navigate(LPCWSTR uri) {
    const std::wstring target = from_api(uri);
    // WebView2 starts the navigation from its loop, after Navigate has returned.
    ComPtr<WebView> self(this);
    Control::get().post([self, target] {
        const bool cancelled = self->navigation_cancelled(target, false, true);
        if (!cancelled) self->m_source = target;
        Control::get().send({{"event", "navigate"}, {"uri", narrow(target)}, {"cancelled", cancelled}});
    });
    return S_OK;
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
    Control::get().send({{"event", "navigate_to_string"}, {"html", narrow(from_api(html))}});
    return S_OK;
}

bool WebView::navigation_cancelled(const std::wstring& uri, bool user_initiated, bool top_frame) {
    auto args = make<NavigationArgs>(uri, user_initiated, ++m_last_navigation);
    (top_frame ? m_navigation_starting : m_frame_navigation_starting).raise(this, args.Get());
    return args->cancelled();
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
    return m_navigation_starting.add(handler, token);
}
HRESULT WebView::remove_NavigationStarting(EventRegistrationToken token) { return m_navigation_starting.remove(token); }
HRESULT WebView::add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                             EventRegistrationToken* token) {
    return m_frame_navigation_starting.add(handler, token);
}
HRESULT WebView::remove_FrameNavigationStarting(EventRegistrationToken token) {
    return m_frame_navigation_starting.remove(token);
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    const std::wstring id = std::to_wstring(++m_last_script);
    m_scripts.emplace_back(id, from_api(script));
    Control::get().send({{"event", "script"}, {"id", narrow(id)}, {"script", narrow(from_api(script))}});
    if (handler != nullptr) {
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(handler);
        std::function<void()> completed = [held, id] { held->Invoke(S_OK, id.c_str()); };
        if (chromium_engine()) {
            complete_when_added(id, std::move(completed));
        } else {
            Control::get().post(std::move(completed));
        }
    }
    return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    const std::wstring removed = from_api(id);
    std::erase_if(m_scripts, [&](const auto& script) { return script.first == removed; });
    if (chromium_engine()) Control::get().send({{"event", "script_removed"}, {"id", narrow(removed)}});
    return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    Control::get().send({{"event", "execute"}, {"script", narrow(from_api(script))}});
    if (handler != nullptr) {
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> held(handler);
        Control::get().post([held] { held->Invoke(S_OK, L"null"); });
    }
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR message) {
    const std::string text = narrow(from_api(message));
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        Control::get().send({{"event", "post_refused"}, {"text", text}});
        return E_INVALIDARG;
    }
    Control::get().send({{"event", "post"}, {"json", std::move(value)}});
    return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR message) {
    Control::get().send({{"event", "post"}, {"string", narrow(from_api(message))}});
    return S_OK;
}

HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return m_web_message_received.add(handler, token);
}
HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) {
    return m_web_message_received.remove(token);
}
HRESULT WebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return m_new_window_requested.add(handler, token);
}
HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken token) {
    return m_new_window_requested.remove(token);
}
HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
    return m_web_resource_requested.add(handler, token);
}
HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken token) {
    return m_web_resource_requested.remove(token);
}
HRESULT WebView::add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                      EventRegistrationToken* token) {
    return m_download_starting.add(handler, token);
}
HRESULT WebView::remove_DownloadStarting(EventRegistrationToken token) { return m_download_starting.remove(token); }

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (uri == nullptr) return E_INVALIDARG;
    m_filters.push_back({uri, context});
    return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    const std::wstring pattern = from_api(uri);
    const auto removed = std::erase_if(
        m_filters, [&](const Filter& filter) { return filter.pattern == pattern && filter.context == context; });
    return removed > 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    for (const auto& filter : m_filters) {
        if ((filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
            matches(filter.pattern, uri)) {
            return true;
        }
    }
    return false;
}

// {"uri", "method"?, "headers"?: {name: value}, "context"?: "document" | "image" | ...}
// answers {"raised": false} when no filter takes the address (the request would go to
// the network), else {"raised": true, "response": null | {status, reason, headers, body}}
// once the host's handlers are done with it.
void WebView::request_resource(const json& request, Reply reply) {
    const std::wstring uri = text_of(request, "uri");
    const auto context = context_named(request.value("context", std::string("document")));
    if (!filtered(uri, context)) {
        reply({{"raised", false}});
        return;
    }
    HeaderList headers;
    if (request.contains("headers") && request["headers"].is_object()) {
        for (const auto& [name, value] : request["headers"].items()) {
            headers.emplace_back(widen(name), widen(value.is_string() ? value.get<std::string>() : value.dump()));
        }
    }
    auto resource = make<Request>(uri, text_of(request, "method", "GET"), std::move(headers));
    auto args = make<ResourceRequestedArgs>(resource, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
                                            [reply](ComPtr<ICoreWebView2WebResourceResponse> response) {
                                                json answer = {{"raised", true}, {"response", nullptr}};
                                                ComPtr<Response> ours;
                                                // Only responses made by this environment can be read back.
                                                if (response) ours = static_cast<Response*>(response.Get());
                                                if (ours) answer["response"] = ours->describe();
                                                reply(std::move(answer));
                                            });
    m_web_resource_requested.raise(this, args.Get());
    args->handlers_returned();
}

// {"string": text} or {"json": value}, "source"?, "frame"?: "main" | "sub"; answers
// {"handlers": n}, the number of handlers the message reached. WebView2 raises
// WebMessageReceived of the web view only for the top frame's document.
void WebView::post_message(const json& request, Reply reply) {
    if (request.value("frame", std::string("main")) != "main") {
        reply({{"handlers", 0}});
        return;
    }
    std::optional<std::wstring> as_string;
    std::string as_json;
    if (request.contains("string") && request["string"].is_string()) {
        as_string = widen(request["string"].get<std::string>());
        as_json = request["string"].dump();
    } else {
        as_json = request.value("json", json()).dump();
    }
    auto args = make<WebMessageArgs>(text_of(request, "source", APP_PAGE), widen(as_json), std::move(as_string));
    m_web_message_received.raise(this, args.Get());
    reply({{"handlers", m_web_message_received.size()}});
}

// {"uri", "frame"?: "main" | "sub", "userInitiated"?}: answers {"cancelled"}.
void WebView::navigate_page(const json& request, Reply reply) {
    const std::wstring uri = text_of(request, "uri");
    const bool top = request.value("frame", std::string("main")) == "main";
    const bool cancelled = navigation_cancelled(uri, request.value("userInitiated", true), top);
    if (top && !cancelled) m_source = uri;
    reply({{"cancelled", cancelled}});
}

// {"uri"}: answers {"handled", "newWindow"}; unhandled, WebView2 would open a window.
void WebView::open_window(const json& request, Reply reply) {
    auto args = make<NewWindowArgs>(text_of(request, "uri"), request.value("userInitiated", true));
    m_new_window_requested.raise(this, args.Get());
    reply({{"handled", args->handled()}, {"newWindow", args->has_new_window()}});
}

// {"uri"}: answers {"cancelled", "handled"}; WebView2 downloads unless cancelled.
void WebView::start_download(const json& request, Reply reply) {
    auto args = make<DownloadArgs>(text_of(request, "uri"));
    m_download_starting.raise(this, args.Get());
    reply({{"cancelled", args->cancelled()}, {"handled", args->handled()}});
}

}  // namespace standin
