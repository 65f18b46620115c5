// The web view's settings: each keeps WebView2's default until the host puts a value,
// and the test reads what the host put. UI thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "webshell/win32/testing/webview_standin/com_object.hpp"

namespace standin {

class Settings : public ComObject<stubs::ICoreWebView2Settings9_NotImplemented> {
public:
#define STANDIN_BOOL_SETTING(NAME)                               \
    HRESULT STDMETHODCALLTYPE get_##NAME(BOOL* value) override { \
        if (value == nullptr) return E_POINTER;                  \
        *value = flag(#NAME);                                    \
        return S_OK;                                             \
    }                                                            \
    HRESULT STDMETHODCALLTYPE put_##NAME(BOOL value) override {  \
        m_put[#NAME] = value != FALSE;                           \
        return S_OK;                                             \
    }
    STANDIN_BOOL_SETTING(IsScriptEnabled)
    STANDIN_BOOL_SETTING(IsWebMessageEnabled)
    STANDIN_BOOL_SETTING(AreDefaultScriptDialogsEnabled)
    STANDIN_BOOL_SETTING(IsStatusBarEnabled)
    STANDIN_BOOL_SETTING(AreDevToolsEnabled)
    STANDIN_BOOL_SETTING(AreDefaultContextMenusEnabled)
    STANDIN_BOOL_SETTING(AreHostObjectsAllowed)
    STANDIN_BOOL_SETTING(IsZoomControlEnabled)
    STANDIN_BOOL_SETTING(IsBuiltInErrorPageEnabled)
    STANDIN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled)
    STANDIN_BOOL_SETTING(IsPasswordAutosaveEnabled)
    STANDIN_BOOL_SETTING(IsGeneralAutofillEnabled)
    STANDIN_BOOL_SETTING(IsPinchZoomEnabled)
    STANDIN_BOOL_SETTING(IsSwipeNavigationEnabled)
    STANDIN_BOOL_SETTING(IsReputationCheckingRequired)
#undef STANDIN_BOOL_SETTING

    // The values the host put, by property name.
    [[nodiscard]] const nlohmann::json& put_values() const { return m_put; }

private:
    [[nodiscard]] bool flag(const char* name) const {
        // WebView2's defaults: everything on but password autosave.
        const auto found = m_put.find(name);
        if (found != m_put.end()) return found->get<bool>();
        return std::string(name) != "IsPasswordAutosaveEnabled";
    }
    nlohmann::json m_put = nlohmann::json::object();
};

}  // namespace standin
