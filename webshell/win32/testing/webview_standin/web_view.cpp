/*
 * Acts as the web view between a host and Control. Requests from Control are turned into WebView2
 * events, raised on the host's handlers, and answered with what the handlers decided; calls from
 * the host are recorded or reported back through Control as events. Navigations and script
 * completions are posted to the loop, so they happen after the host's call has returned. The view
 * also follows one renderer process by its id and, while that is made to hang, repeats the
 * unresponsive report on a timer. take_requests() connects the view to Control and starts the
 * renderer.
 */
#include "webshell/win32/testing/webview_standin/web_view.hpp"

#include <map>

#include "webshell/win32/testing/webview_standin/chromium.hpp"
#include "webshell/win32/testing/webview_standin/navigation.hpp"
#include "webshell/win32/testing/webview_standin/process_events.hpp"
#include "webshell/win32/testing/webview_standin/renderer.hpp"
#include "webshell/win32/testing/webview_standin/web_message.hpp"
#include "webshell/win32/testing/webview_standin/web_resource.hpp"
#include "webshell/win32/text.hpp"

namespace standin {
namespace {

using webshell::win32::narrow;
using webshell::win32::widen;

// The source given to a page message that names none.
constexpr std::string_view APP_PAGE = "http://nimb.localhost/index.html";
// Period of the repeated report when a hang request gives no "every".
constexpr UINT HANG_REPORT_MS = 2000;

// The web views whose renderer hangs, by the timer that repeats the report.
std::map<UINT_PTR, ComPtr<WebView>>& hung_views() {
    // A timer without a window hands its callback only the timer's id, so this map leads back to
    // the view. Each entry holds a reference, which keeps the view alive while its timer repeats.
    static std::map<UINT_PTR, ComPtr<WebView>> hung;
    return hung;
}

// WebView2's filter patterns: "*" stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
    // Compares one character per call and backtracks at each star; a used up pattern fits only
    // used up text. For "a*c" and "abbc" the a is consumed, then the star tries to skip 0, 1 and 2
    // characters of "bbc" until "c" is left, which matches.
    if (pattern.empty()) return text.empty();
    if (pattern.front() == L'*') {
        // The bound includes text.size(), so a star may also swallow the whole rest: "a*" matches
        // "a" as well as "abc".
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
    // An unknown name is no error: such a request is then taken only by filters for OTHER or for
    // ALL.
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

std::wstring text_of(const json& request, const char* key, std::string_view fallback = {}) {
    // contains() has to come first, as a const json may not be indexed with a missing key. A value
    // that is not a string counts as missing, so a number under the key gives the fallback.
    return widen(request.contains(key) && request[key].is_string() ? request[key].get<std::string>()
                                                                   : std::string(fallback));
}

}  // namespace

WebView::WebView(ComPtr<Environment> environment)
    : m_environment(std::move(environment)), m_settings(make<Settings>()) {}

void WebView::take_requests() {
    // Each function given to Control holds its own reference to this view, so the view lives at
    // least as long as Control keeps one of them.
    ComPtr<WebView> self(this);
    auto& control = Control::get();
    control.handle("request", [self](const json& r, Reply reply) { self->request_resource(r, std::move(reply)); });
    control.handle("message", [self](const json& r, Reply reply) { self->post_message(r, std::move(reply)); });
    control.handle("navigate", [self](const json& r, Reply reply) { self->navigate_page(r, std::move(reply)); });
    control.handle("new_window", [self](const json& r, Reply reply) { self->open_window(r, std::move(reply)); });
    control.handle("download", [self](const json& r, Reply reply) { self->start_download(r, std::move(reply)); });
    control.handle("process_failed", [self](const json& r, Reply reply) { self->fail_process(r, std::move(reply)); });
    control.handle("web_view", [self](const json&, Reply reply) { reply(self->state()); });
    control.handle("hang", [self](const json& r, Reply reply) { self->hang(r, std::move(reply)); });
    start_renderer();
}

json WebView::state() const {
    json scripts = json::array();
    // Lists every script added and not removed, including those not yet ready for new documents.
    for (const auto& script : m_scripts) scripts.push_back(narrow(script.text));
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
              {"downloadStarting", m_download_starting.size()},
              {"processFailed", m_process_failed.size()}}}};
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (settings == nullptr) return E_POINTER;
    *settings = ComPtr<Settings>(m_settings).Detach();
    return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri) { return co_string(m_source, uri); }

HRESULT WebView::Navigate(LPCWSTR uri) {
    load_document(from_api(uri), false);
    return S_OK;
}

HRESULT WebView::Reload() {
    // Takes the address as it stands now. After Navigate(B) in the same loop turn m_source is
    // still the old A, since B is stored only when its posted task runs, so this reloads A.
    load_document(m_source, true);
    return S_OK;
}

void WebView::load_document(std::wstring uri, bool reload) {
    // WebView2 starts the navigation from its loop, after the call has returned.
    ComPtr<WebView> self(this);
    Control::get().post([self, uri = std::move(uri), reload] {
        // The handlers decide first. A cancelled navigation leaves the source and a running hang
        // as they were and is still reported, with 0 scripts.
        const bool cancelled = self->navigation_cancelled(uri, false, true);
        int scripts = 0;
        if (!cancelled) {
            // A navigation that goes ahead ends the hang, so the unresponsive reports stop with
            // the old document.
            self->stop_hang();
            self->m_source = uri;
            // Only ready scripts would run in the new document: with three added and one still on
            // its way, 2 is reported.
            for (const auto& script : self->m_scripts) scripts += script.ready ? 1 : 0;
        }
        Control::get().send({{"event", "navigate"},
                             {"uri", narrow(uri)},
                             {"cancelled", cancelled},
                             {"reload", reload},
                             {"scripts", scripts}});
    });
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
    // Only reported: no NavigationStarting is raised and m_source keeps its address.
    Control::get().send({{"event", "navigate_to_string"}, {"html", narrow(from_api(html))}});
    return S_OK;
}

bool WebView::navigation_cancelled(const std::wstring& uri, bool user_initiated, bool top_frame) {
    // The id counts each attempt, in the top frame or a sub frame, cancelled or not. The handlers
    // run inside raise(), so their decision can be read from the arguments right after it.
    auto args = make<NavigationArgs>(uri, user_initiated, ++m_last_navigation);
    (top_frame ? m_navigation_starting : m_frame_navigation_starting).raise(this, args.Get());
    return args->cancelled();
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
    // Each event keeps its own handler list, so a token must go back to the remove method of the
    // event that issued it.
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
    // The counter only rises, so an id is not given out again after its script is removed.
    const std::wstring id = std::to_wstring(++m_last_script);
    m_scripts.push_back({id, from_api(script)});
    Control::get().send({{"event", "script"}, {"id", narrow(id)}, {"script", narrow(from_api(script))}});
    ComPtr<WebView> self(this);
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(handler);
    // Finds the script by id and not by reference, because m_scripts may have grown or lost it
    // before this runs. For a script removed in the meantime nothing is marked, yet the handler
    // still gets S_OK and the id.
    std::function<void()> completed = [self, held, id] {
        for (auto& script : self->m_scripts) script.ready = script.ready || script.id == id;
        if (held) held->Invoke(S_OK, id.c_str());
    };
    // In the branch without Chromium the completion is posted from within a posted task. For a
    // script added and Navigate called in one turn, the loop runs the outer task, the navigation
    // and then the completion, so that navigation does not count the script. A host that needs it
    // there must wait for the handler.
    if (chromium_engine()) {
        // Ready once Chromium has added it to new documents.
        complete_when_added(id, std::move(completed));
    } else {
        // The script reaches the renderer on a round trip of its own: it is ready, and its
        // handler runs, a loop turn later than a navigation asked for at once would start.
        Control::get().post([completed = std::move(completed)] { Control::get().post(completed); });
    }
    return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    const std::wstring removed = from_api(id);
    // An unknown id removes nothing and still gives S_OK.
    std::erase_if(m_scripts, [&](const Script& script) { return script.id == removed; });
    if (chromium_engine()) Control::get().send({{"event", "script_removed"}, {"id", narrow(removed)}});
    return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    // The script is reported, not run, so the handler gets the fixed result "null", and gets it
    // from the loop, after this call has returned.
    Control::get().send({{"event", "execute"}, {"script", narrow(from_api(script))}});
    if (handler != nullptr) {
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> held(handler);
        Control::get().post([held] { held->Invoke(S_OK, L"null"); });
    }
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR message) {
    const std::string text = narrow(from_api(message));
    // With exceptions turned off, broken JSON comes back as a discarded value, which must be
    // caught before it is used. A bare "x" in quotes is valid JSON and passes; {"a": is refused
    // and reported with its text.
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
HRESULT WebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) {
    return m_process_failed.add(handler, token);
}
HRESULT WebView::remove_ProcessFailed(EventRegistrationToken token) { return m_process_failed.remove(token); }

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    // Checked first because the filter's string cannot be built from null.
    if (uri == nullptr) return E_INVALIDARG;
    // Equal filters are not merged; removing that pattern and context once drops all of them.
    m_filters.push_back({uri, context});
    return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    const std::wstring pattern = from_api(uri);
    // Pattern and context must both be equal. The pattern is compared as text here, so "*" removes
    // only a filter written as "*".
    const auto removed = std::erase_if(
        m_filters, [&](const Filter& filter) { return filter.pattern == pattern && filter.context == context; });
    return removed > 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    for (const auto& filter : m_filters) {
        // ALL in a filter takes any context. A filter for images does not take a document, even
        // when its pattern fits the address.
        if ((filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
            matches(filter.pattern, uri)) {
            return true;
        }
    }
    return false;
}

// {"uri", "method"?, "headers"?: {name: value}, "context"?: "document" | "image" | ...}
// answers {"raised": false} when no filter takes the address (the request would go to
// the network), else {"raised": true, "response": null | {status, reason, headers, body},
// "network"} once the host's handlers are done with it: a request left without a
// response goes on to the network, as in WebView2.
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
            // A header value that is not a string is sent as its JSON text: the number 5 becomes
            // "5".
            headers.emplace_back(widen(name), widen(value.is_string() ? value.get<std::string>() : value.dump()));
        }
    }
    auto resource = make<Request>(uri, text_of(request, "method", "GET"), std::move(headers));
    // The arguments keep a copy of the reply, because a deferral may let the answer come long
    // after this method has returned.
    auto args = make<ResourceRequestedArgs>(
        resource, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
        [reply](ComPtr<ICoreWebView2WebResourceResponse> response) {
            // Filled in for the case without a response; a response replaces the null below, and
            // "network" is then false.
            json answer = {{"raised", true}, {"response", nullptr}, {"network", response == nullptr}};
            ComPtr<Response> ours;
            // Only responses made by this environment can be read back.
            if (response) ours = static_cast<Response*>(response.Get());
            if (ours) answer["response"] = ours->describe();
            reply(std::move(answer));
        });
    m_web_resource_requested.raise(this, args.Get());
    // Must follow raise(): finishing earlier would close the request before a handler could put a
    // response or take a deferral. Without a deferral the reply is sent inside this call.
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
    // Stays empty for a message posted as JSON, and that emptiness is what makes
    // TryGetWebMessageAsString refuse it.
    std::optional<std::wstring> as_string;
    std::string as_json;
    // "string" wins when both keys are present. The text hi is then seen as hi through the string
    // getter and as "hi", with its quotes, through the JSON one.
    if (request.contains("string") && request["string"].is_string()) {
        as_string = widen(request["string"].get<std::string>());
        as_json = request["string"].dump();
    } else {
        // Without either key the message is the JSON value null.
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
    // Unlike Navigate, the handlers run within this request, and the navigation counts as started
    // by the user unless the request says otherwise.
    const bool cancelled = navigation_cancelled(uri, request.value("userInitiated", true), top);
    // A sub frame's navigation leaves the view's address alone, as does a cancelled one.
    if (top && !cancelled) m_source = uri;
    reply({{"cancelled", cancelled}});
}

// {"uri"}: answers {"handled", "newWindow"}; unhandled, WebView2 would open a window.
void WebView::open_window(const json& request, Reply reply) {
    auto args = make<NewWindowArgs>(text_of(request, "uri"), request.value("userInitiated", true));
    m_new_window_requested.raise(this, args.Get());
    // Read as soon as the handlers have returned, so what a handler decides later does not show in
    // the answer. No window is opened here.
    reply({{"handled", args->handled()}, {"newWindow", args->has_new_window()}});
}

// {"uri"}: answers {"cancelled", "handled"}; WebView2 downloads unless cancelled.
void WebView::start_download(const json& request, Reply reply) {
    auto args = make<DownloadArgs>(text_of(request, "uri"));
    m_download_starting.raise(this, args.Get());
    reply({{"cancelled", args->cancelled()}, {"handled", args->handled()}});
}

}  // namespace standin

namespace standin {

void WebView::fail_process(const json& request, Reply reply) {
    static const std::pair<const char*, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds[] = {
        {"render", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"frame", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
        {"browser", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
    };
    const std::string name = request.value("kind", std::string());
    for (const auto& [text, kind] : kinds) {
        // The first entry with this name raises the event and returns; only a name that fits none
        // reaches the error below.
        if (name != text) continue;
        // The reason follows from the kind: unresponsive for a hang, crashed for the other four.
        // This raises a single report and starts no timer, unlike hang().
        const bool unresponsive = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
        auto args = make<ProcessFailedArgs>(kind, unresponsive ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
                                                               : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
        // The renderer is replaced before the event is raised, so the handlers already meet the
        // new one. As m_renderer then holds the new id, a late exit notice for the old process is
        // ignored by renderer_exited().
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
            stop_hang();
            renderer::end_quietly(m_renderer);
            start_renderer();
        }
        m_process_failed.raise(this, args.Get());
        // Comes after raise(), so the handlers hear of the browser's end before the environment is
        // told.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) m_environment->browser_failed();
        reply({{"handlers", m_process_failed.size()}});
        return;
    }
    reply({{"error", "no process kind " + name}});
}

void WebView::start_renderer() {
    ComPtr<WebView> self(this);
    // The id kept here tells the current renderer from earlier ones, and 0 means that none runs.
    // The exit function holds a reference to this view.
    m_renderer = renderer::start([self](DWORD pid, DWORD exit_code) { self->renderer_exited(pid, exit_code); });
}

// Ended by someone else (the host, by its id): the runtime makes a new renderer and tells
// the host that the page's was lost.
void WebView::renderer_exited(DWORD pid, DWORD exit_code) {
    // An exit of a renderer that has already been replaced is old news; acting on it would start
    // another and report a loss that did not happen.
    if (pid != m_renderer) return;
    stop_hang();
    // Started before the event is sent, because "next" reads the new id from m_renderer.
    start_renderer();
    Control::get().send({{"event", "renderer_exited"}, {"pid", pid}, {"exitCode", exit_code}, {"next", m_renderer}});
    auto args = make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                        COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED);
    m_process_failed.raise(this, args.Get());
}

void WebView::hang(const json& request, Reply reply) {
    if (m_renderer == 0) {
        reply({{"error", "no renderer runs"}});
        return;
    }
    // One timer per view: a second hang would otherwise overwrite the id of the first timer, which
    // could then no longer be stopped.
    stop_hang();
    // Without a window SetTimer picks the id itself, and the callback runs from this thread's
    // message loop, so reports repeat only while that loop is dispatching.
    m_hang_timer = SetTimer(nullptr, 0, request.value("every", HANG_REPORT_MS), &WebView::hang_report);
    hung_views()[m_hang_timer] = ComPtr<WebView>(this);
    // The first report does not wait for the timer: with "every" at 500 they come at about 0, 500
    // and 1000 ms.
    report_unresponsive();
    reply({{"renderer", m_renderer}});
}

void WebView::report_unresponsive() {
    // Sent before the handlers run, so Control sees the report ahead of whatever they do in answer
    // to it.
    Control::get().send({{"event", "unresponsive_reported"}, {"renderer", m_renderer}});
    auto args = make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                                        COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE);
    m_process_failed.raise(this, args.Get());
}

void WebView::stop_hang() {
    // Makes the call harmless when nothing hangs, so callers need not ask first.
    if (m_hang_timer == 0) return;
    KillTimer(nullptr, m_hang_timer);
    // This web view may be held by the entry alone.
    ComPtr<WebView> held = std::move(hung_views()[m_hang_timer]);
    // The reference was moved out above because erasing the last one would destroy this view
    // before the next line writes to it. It is released when the method returns.
    hung_views().erase(m_hang_timer);
    m_hang_timer = 0;
}

void CALLBACK WebView::hang_report(HWND, UINT, UINT_PTR timer, DWORD) {
    const auto found = hung_views().find(timer);
    // A tick may already be queued when its timer is killed; its id is then no longer in the map
    // and the tick is dropped.
    if (found == hung_views().end()) return;
    // Copied, because a handler may stop the hang during the report, which erases the entry and
    // could otherwise end the view in the middle of its own method.
    ComPtr<WebView> view = found->second;
    view->report_unresponsive();
}

}  // namespace standin
