// The narrow layer that stands in for the operating system: machine settings (the registry),
// file deletes and moves, the exclusive output file, and the error message box.
// Everything outside platform/ reaches the operating system only through this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace trivane::platform {

// The separator appended to a folder name before a file name ('\' on Windows, '/' elsewhere).
// Both '/' and '\' are taken as separators when a path is taken apart.
char path_separator();

// A string value stored machine-wide under `key` (HKEY_LOCAL_MACHINE on Windows; a settings
// file elsewhere). Empty when the key or the value is missing.
std::string read_machine_setting(const std::string& key, const std::string& value);

// Where read_machine_setting looks, for messages ("HKEY_LOCAL_MACHINE", or the file's path).
std::string machine_settings_location();

// True when the file is gone afterwards because this call removed it.
bool delete_file(const std::string& path, std::string* error = nullptr);

// Renames `from` to `to`; fails, changing nothing, when `to` already exists.
bool move_file(const std::string& from, const std::string& to, std::string* error = nullptr);

// True when both names exist and lead to the same file (links, case-insensitive names).
bool same_file(const std::string& a, const std::string& b);

// An output file being written: not readable by other users or processes while it is open.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // False on any failure (a full disk, an I/O error); the reason goes to error().
    virtual bool write(const void* data, size_t size) = 0;
    // Flushes to stable storage and closes; false if anything failed. Only now does the file
    // get the permissions it keeps (those it had before, or those of a new file).
    virtual bool close() = 0;
    virtual std::string error() const = 0;
};

// Creates (or truncates) `path` for writing. Null with `*error` set when it cannot.
std::unique_ptr<OutputFile> create_output_file(const std::string& path, std::string* error);

// Creates a new file under a fresh name in the folder of `target`, for replace_file to put in
// place later. `*temp_path` receives its name. Null with `*error` set when it cannot.
std::unique_ptr<OutputFile> create_temporary_output(const std::string& target,
                                                    std::string* temp_path, std::string* error);

// Puts the complete file `from` in the place of `to` in one step: a reader of `to` sees either
// the old file or the new one, never none. `from` takes the permissions of the file it replaces.
bool replace_file(const std::string& from, const std::string& to, std::string* error);

// Replaces `input` by `output` and keeps the old `input` as `backup` (any earlier backup is
// removed first). At no moment is the model missing from both `input` and `backup`. On failure
// `input` holds its old content, and `output` is left where it was.
bool replace_keeping_backup(const std::string& input, const std::string& output,
                            const std::string& backup, std::string* error);

// The program's modal message with an error icon and one OK button. `owner` is the owning
// window of the front end (may be null). `detail` (may be empty) says which file and what went
// wrong; a front end shows it below the text. How it is shown depends on the front end in use.
void show_error_message(void* owner, const std::string& text, const std::string& title,
                        const std::string& detail = std::string());

// Front ends (batch mode, the dialog) install how error messages are shown; null restores the
// platform's own message.
using MessageSink = void (*)(void* owner, const std::string& text, const std::string& title,
                             const std::string& detail);
void set_message_sink(MessageSink sink);

// Whether the standard error stream goes to an interactive terminal (progress display).
bool stderr_is_terminal();

// The largest memory footprint of this process so far, in bytes (0 when unknown).
uint64_t peak_memory_bytes();

}  // namespace trivane::platform
