// The environment of the programs this process starts. The shell sets a few variables
// for its own libraries (how the web view paints, which display backend GTK takes, the
// web view's first background); the user's browser, an update installer and the
// restarted program get the environment the user started this program with instead.
// Any thread once start-up is done.
#pragma once

#include <string>
#include <vector>

namespace webshell {

// Sets the variable for this process's own use unless the user has set it already (to
// any value, empty included). Programs started with a ChildEnvironment do not get a value
// set here. Called during start-up, before other threads run.
void set_for_this_process(const char* name, const char* value);

// On the way out only, before a program is started by a means that takes no environment
// of its own (the shell's open verb): the variables set_for_this_process added leave
// this process's environment, so the program started next does not inherit them.
void drop_own_variables();

// This process's environment as it is now, less the variables set_for_this_process
// added, as NAME=value entries (UTF-8) in the form posix_spawn takes.
class ChildEnvironment {
public:
    ChildEnvironment();
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // NAME=value entries ending with a null pointer; valid while this object lives.
    [[nodiscard]] char* const* entries() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

}  // namespace webshell
