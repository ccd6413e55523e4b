// Error messages go to the front end's sink when one is installed, else to the OS's own box.
#include "native.h"
#include "platform.h"

namespace trivane::platform {

namespace {
MessageSink g_sink = nullptr;
}

void set_message_sink(MessageSink sink) {
    g_sink = sink;
}

void show_error_message(void* owner, const std::string& text, const std::string& title,
                        const std::string& detail) {
    if (g_sink != nullptr) {
        g_sink(owner, text, title, detail);
    } else {
        show_native_error_message(owner, text, title, detail);
    }
}

}  // namespace trivane::platform
