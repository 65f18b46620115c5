// Build step: writes the policy the shell sends with the page's markup, so the page's
// browser tests serve the build under this very policy.
//   nimb_policy_tool <output file>
#include <fstream>
#include <iostream>

#include "context/context.hpp"
#include "context/embedded.hpp"
#include "webshell/serving.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: nimb_policy_tool <output file>\n";
        return 1;
    }
    const auto context = context::build_app_context(context::embedded_assets());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << webshell::content_security_policy(context) << '\n';
    if (!out) {
        std::cerr << "nimb_policy_tool: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
