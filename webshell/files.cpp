// What the file helpers share on every platform.
#include "webshell/files.hpp"

namespace webshell {

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

}  // namespace webshell
