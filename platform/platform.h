// The narrow layer that stands in for the operating system: machine settings (the registry),
// file deletes and moves, the exclusive output file, and the error message box.
// Everything outside platform/ reaches the operating system only through this header.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace trivane::platform {

// A string value stored machine-wide under `key` (HKEY_LOCAL_MACHINE on Windows; a settings
// file elsewhere). Empty when the key or the value is missing.
std::string read_machine_setting(const std::string& key, const std::string& value);

// True when the file is gone afterwards because this call removed it.
bool delete_file(const std::string& path);

// Renames `from` to `to`; fails, changing nothing, when `to` already exists.
bool move_file(const std::string& from, const std::string& to);

// An output file being written: not readable by other users or processes while it is open.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // False on any failure (a full disk, an I/O error); the reason goes to error().
    virtual bool write(const void* data, size_t size) = 0;
    // Flushes to stable storage and closes; false if anything failed.
    virtual bool close() = 0;
    virtual std::string error() const = 0;
};

// Creates (or truncates) `path` for writing. Null with `*error` set when it cannot.
std::unique_ptr<OutputFile> create_output_file(const std::string& path, std::string* error);

// The program's modal message with an error icon and one OK button. `owner` is the owning
// window of the front end (may be null). How it is shown depends on the front end in use.
void show_error_message(void* owner, const std::string& text, const std::string& title);

// Front ends (batch mode, the dialog) install how error messages are shown.
using MessageSink = void (*)(void* owner, const std::string& text, const std::string& title);
void set_message_sink(MessageSink sink);

}  // namespace trivane::platform
