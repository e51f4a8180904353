// Opening an address with the desktop's default handler, through GIO.
#pragma once

#include <string>

#include "base/result.h"

namespace velq::framework {

// Starts the default handler of `uri`'s scheme, as the desktop's settings name it; GIO's error
// text when there is none or it cannot start. The handler gets our environment without the
// variables the application set for itself. Thread: any.
Result<void> open_with_desktop(const std::string& uri);

}  // namespace velq::framework
