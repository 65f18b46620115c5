#include "webshell/win32/web_resources.hpp"

#include <shlwapi.h>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/resource_answer.hpp"
#include "webshell/win32/origins.hpp"

namespace webshell::detail {
namespace {

using win32::ComPtr;

// What one request keeps while its answer is prepared. Main thread only.
struct PendingRequest {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
};

// The status of a request that could not be served at all.
constexpr int SERVING_FAILED = 500;

std::wstring reason_for(int status) {
    switch (status) {
        case 200: return L"OK";
        case 206: return L"Partial Content";
        case 403: return L"Forbidden";
        case 404: return L"Not Found";
        case 416: return L"Range Not Satisfiable";
        case SERVING_FAILED: return L"Internal Server Error";
        default: return L"";
    }
}

// Main thread only. Every request of our origins gets a response of ours: one left
// without goes on to the network, where nimb.localhost is a loopback port that any
// local program may answer. When the answer cannot be made, a bare failure stands in.
void respond(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
             const ResourceAnswer& a) {
    // The lines of the header text are delimited by newline.
    std::string headers = "Content-Type: " + a.content_type + "\nContent-Length: " + std::to_string(a.body.size());
    for (const auto& [name, value] : a.headers) headers += "\n" + name + ": " + value;
    ComPtr<IStream> body;
    body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(a.body.data()), static_cast<UINT>(a.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const std::wstring wide_headers = win32::widen(headers);
    if (!body || FAILED(environment->CreateWebResourceResponse(body.Get(), a.status, reason_for(a.status).c_str(),
                                                               wide_headers.c_str(), &response))) {
        response.Reset();
        environment->CreateWebResourceResponse(nullptr, SERVING_FAILED, reason_for(SERVING_FAILED).c_str(), L"",
                                               &response);
    }
    if (response) args->put_Response(response.Get());
}

void respond_failed(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args) {
    respond(environment, args, ResourceAnswer{.status = SERVING_FAILED, .content_type = "text/plain; charset=utf-8"});
}

// Main thread only. A refused request is answered with its status and the reason as
// text, as inert as any asset.
void finish(PendingRequest& pending, ResourceAnswer& a) {
    if (!a.error.empty()) {
        a = ResourceAnswer{.status = a.status == 404 ? 404 : 403,
                           .content_type = "text/plain; charset=utf-8",
                           .headers = {{"X-Content-Type-Options", "nosniff"}},
                           .body = std::move(a.error)};
    }
    respond(pending.environment.Get(), pending.args.Get(), a);
    pending.deferral->Complete();
}

std::string query_dropped(std::string_view path) { return std::string(path.substr(0, path.find_first_of("?#"))); }

}  // namespace

void answer_web_resource(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                         std::shared_ptr<const AppContext> context, Runtime& runtime) {
    // Only our own origins are filtered: a request that cannot be read is one of ours.
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return respond_failed(environment, args);
    const std::string uri = win32::take_string([&](LPWSTR* s) { return request->get_Uri(s); });
    const std::optional<std::string_view> page_path = path_on_origin(uri, PAGE);
    const std::optional<std::string_view> asset_path = page_path ? std::nullopt : path_on_origin(uri, ASSET);
    if (!page_path && !asset_path) return respond_failed(environment, args);
    std::string range;
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    BOOL has_range = FALSE;
    if (SUCCEEDED(request->get_Headers(&headers)) && headers && SUCCEEDED(headers->Contains(L"Range", &has_range)) &&
        has_range) {
        range = win32::take_string([&](LPWSTR* s) { return headers->GetHeader(L"Range", s); });
    }

    auto* pending = new PendingRequest{environment, args, nullptr};
    if (FAILED(args->GetDeferral(&pending->deferral)) || !pending->deferral) {
        delete pending;
        return respond_failed(environment, args);
    }
    std::function<ResourceAnswer()> prepare;
    if (page_path) {
        prepare = [context, path = std::string(*page_path)] { return page_answer(*context, path); };
    } else {
        // The file's path without the slash that starts it.
        std::string_view file = *asset_path;
        if (file.starts_with('/')) file.remove_prefix(1);
        prepare = [context, path = query_dropped(file), range = std::move(range)] {
            auto root = app_data_dir_for(context->identifier);
            if (!root) return ResourceAnswer{.error = std::move(root.error())};
            return asset_answer(asset_scope(*context, *root), path, range, PAGE_ORIGIN);
        };
    }
    // The record crosses to the pool as a bare pointer and comes back untouched.
    runtime.serve([pending, prepare = std::move(prepare)] {
        post_to_main([pending, answer = prepared(prepare)]() mutable {
            finish(*pending, answer);
            delete pending;
        });
    });
}

}  // namespace webshell::detail
