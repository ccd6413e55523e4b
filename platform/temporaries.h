// The files this process has made and will still rename into place or delete: the partial
// results of the runs in flight. An interrupt removes them before the process ends. Kept in
// fixed slots that a signal handler reads with nothing but atomic loads and the system's own
// remove call.
#pragma once

#include <string>

namespace trivane::platform::temporaries {

// Remembers `path`, a file just made by this process. Called once the file exists, so that an
// interrupt never removes a file of that name that was not this process's.
void remember(const std::string& path);

// Forgets `path` once it is renamed into place or removed; nothing when it was not remembered.
void forget(const std::string& path);

// Removes every remembered file with `remove` (the system's call for a path). Safe in a
// signal handler, and in a handler thread that runs beside the others.
void remove_all(void (*remove)(const char* path));

}  // namespace trivane::platform::temporaries
