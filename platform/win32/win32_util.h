// Helpers shared by the Windows side of the layer.
#pragma once

#include <windows.h>

#include <string>

namespace trivane::platform {

// The system's text for an error code, without the trailing line break.
std::string system_message(DWORD code);

}  // namespace trivane::platform
