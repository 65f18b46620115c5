// The variables this process set for itself, kept from the programs it starts.
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "webshell/child_environment.hpp"

extern char** environ;

namespace webshell {

namespace {

struct OwnVariables {
    std::mutex mutex;
    std::vector<std::string> names;
};

OwnVariables& own_variables() {
    static OwnVariables variables;
    return variables;
}

}  // namespace

void set_for_this_process(const char* name, const char* value) {
    // An empty value counts as the user's too: getenv gives null only for an absent name.
    if (::getenv(name) != nullptr) return;
    if (::setenv(name, value, 0) != 0) return;
    auto& own = own_variables();
    std::lock_guard lock(own.mutex);
    own.names.emplace_back(name);
}

void drop_own_variables() {
    auto& own = own_variables();
    std::lock_guard lock(own.mutex);
    for (const auto& name : own.names) ::unsetenv(name.c_str());
    // Forgotten once removed, so a value given to the same name later is passed on.
    own.names.clear();
}

ChildEnvironment::ChildEnvironment() {
    auto& own = own_variables();
    std::lock_guard lock(own.mutex);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Whole names are compared, so an own GDK does not hide GDK_X. An entry without an equals
        // sign is its own name.
        const std::string_view name = text.substr(0, text.find('='));
        if (std::find(own.names.begin(), own.names.end(), name) != own.names.end()) continue;
        m_entries.emplace_back(text);
    }
    m_pointers.reserve(m_entries.size() + 1);
    // Pointers are taken only once the list is complete: a growing vector moves its strings, and
    // the text of short ones with them.
    for (auto& entry : m_entries) m_pointers.push_back(entry.data());
    m_pointers.push_back(nullptr);
}

}  // namespace webshell
