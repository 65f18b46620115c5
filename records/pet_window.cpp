/*
 * Holds one fixed message text and returns it as an owned string.
 */
#include "records/records.hpp"

namespace records {

constexpr std::string_view PET_WINDOW_NOT_FOUND = "无法找到桌宠窗口";
std::string pet_window_not_found() { return std::string(PET_WINDOW_NOT_FOUND); }

}  // namespace records
