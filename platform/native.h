// What each operating system's part of the layer supplies to the shared code.
#pragma once

#include <string>

namespace trivane::platform {

// The message shown when no front end has installed its own sink.
void show_native_error_message(void* owner, const std::string& text, const std::string& title,
                               const std::string& detail);

}  // namespace trivane::platform
