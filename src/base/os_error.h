// Operating-system error texts in the system's one form: "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace velq {

// The description of errno value `code`, trailing white space removed, then " (os error N)".
std::string os_error_text(int code);

// os_error_text(errno), read at the call.
std::string last_os_error();

}  // namespace velq
