// The narrow layer that stands in for the operating system: machine settings (the registry),
// file deletes and moves, the exclusive output file, file identities and run locks, and the
// error message box.
// Everything outside platform/ reaches the operating system only through this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The path that `path` leads to through its symbolic links, a link's relative target taken
// from the link's folder; `path` itself when it is no link (or on Windows, where a model is
// taken as named) or the chain cannot be followed.
std::string link_target(const std::string& path);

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

// Creates `path` for writing; an existing file of that name is truncated, unless
// `replace_existing` is false, when it is left as it is and the call fails (`*error` says the
// name is taken). Null with `*error` set when it cannot.
std::unique_ptr<OutputFile> create_output_file(const std::string& path, std::string* error,
                                               bool replace_existing = true);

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

// What tells a file apart from any other file, and from a later version of itself: the file
// itself (device and file number; volume and file index on Windows), its size and the time of
// its last change.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // in the system's finest unit; only ever compared
    bool operator==(const FileIdentity&) const = default;
};

// The file that `path` leads to (links followed); nothing when it cannot be examined.
std::optional<FileIdentity> file_identity(const std::string& path);

// Creates the folder `path` and any missing folder above it; true when it exists afterwards.
bool create_folders(const std::string& path, std::string* error);

// Held by a run for its whole length on the model it will replace (or the export it will
// delete), so that a second run on it, in this process or another, is refused at once. The
// lock dies with its holder however it ends, so a killed run never leaves it behind.
//  - POSIX: an flock() lock on the model file itself, which conflicts between any two opens.
//    The result is renamed over the model, after which the name leads to a new, unlocked file;
//    the old run is done with the model by then, and a run that locks a file its name no
//    longer leads to lets go and takes the name again, so two runs never both go on.
//  - Windows: a file that is open elsewhere cannot be renamed over, so the lock is the file
//    `lock_file` beside the model, opened for nobody else. The system removes it when it is
//    closed, after a kill too; one that was there before stays, unless it is empty.
class RunLock {
  public:
    virtual ~RunLock() = default;  // releases the lock
};

// Takes the lock on `model` without waiting. Null when it cannot: `*busy` tells whether
// another run holds it; otherwise (the model cannot be opened, the file system has no locks)
// `*error` says why, and the caller goes on without the lock.
std::unique_ptr<RunLock> take_run_lock(const std::string& model, const std::string& lock_file,
                                       bool* busy, std::string* error);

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

// Once at the start of the process, before any other thread: how it meets what a shell sends.
//  - A file size limit (SIGXFSZ) and a closed standard output (SIGPIPE) make the write fail
//    (EFBIG, EPIPE) instead of ending the process, so that the run reports them and goes on.
//  - An interrupt or a termination (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break
//    and the console's close) removes the partial results of the runs in flight, the files
//    made by create_output_file and create_temporary_output that are not yet renamed into
//    place or deleted, and ends the process with 128 plus the signal's number (130 for an
//    interrupt, 143 for the others on Windows, which numbers no signals). Models, backups and
//    finished results are left as they are. A signal that the process was started with
//    ignored stays ignored.
void prepare_process();

// What a fresh process of this program, run by run_self, did.
struct ProgramRun {
    bool started = false;  // false: it could not be started, and `error` says why
    int status = -1;       // its exit status, when it exited
    int signal = 0;        // the signal that ended it, when one did
    std::string out, err;  // what it wrote to its standard output and standard error
    std::string error;
};

// Runs this program's own executable file anew with `arguments` (after the program's name),
// its standard input empty and its output streams kept, and waits for it. It starts with a
// whole address space of its own, under the same limits. An interrupt or a termination of
// this process (see prepare_process) is passed on to it, and this process ends only once it
// has. Not available on Windows (started stays false).
ProgramRun run_self(const std::vector<std::string>& arguments);

// Whether the standard error stream goes to an interactive terminal (progress display).
bool stderr_is_terminal();

// The largest memory footprint of this process so far, in bytes (0 when unknown).
uint64_t peak_memory_bytes();

// Asks the system to back a large block (aligned to 2 MB) with large pages where it offers
// them; a hint that changes nothing else.
void advise_large_pages(void* block, size_t bytes);

// How much more memory this process may take, in bytes: the smaller of what is left of the
// physical memory and what is left of the address space it may use (0 when unknown).
uint64_t memory_available_bytes();

// ---- Dialogs ----------------------------------------------------------------------------
// A dialog template gives positions and sizes in dialog units: a quarter of the dialog font's
// average character width horizontally, an eighth of its character height vertically.

enum class ControlKind { Label, Edit, RadioButton, CheckBox, PushButton, DefaultPushButton };

struct DialogControl {
    int id;  // kNoControlId for labels nothing addresses
    ControlKind kind;
    const char* text;  // UTF-8
    int x, y, width, height;
    // Label: text at the right edge. Check box: the box at the right, the text right-aligned
    // to its left.
    bool right_aligned;
    bool starts_group;
    bool tab_stop;
};

constexpr int kNoControlId = -1;

struct DialogTemplate {
    int resource_id;  // the same layout compiled into the program, where the OS builds from it
    const char* caption;
    int x, y, width, height;
    int point_size;
    const char* face_name;  // UTF-8
    const DialogControl* controls;
    size_t control_count;
};

enum class DialogMessage { InitDialog, Command, Destroy, Other };

// The dialog as its procedure reaches it: the operating system's dialog item functions.
class DialogWindow {
  public:
    virtual ~DialogWindow() = default;
    // The window that owns the message boxes shown while the dialog is up.
    virtual void* handle() = 0;
    virtual void set_item_text(int id, const std::string& text) = 0;
    // The item's whole text.
    virtual std::string item_text(int id) = 0;
    // Checks `id` and clears the other buttons from `first_id` to `last_id`.
    virtual void check_radio_button(int first_id, int last_id, int id) = 0;
    // 0 unchecked, 1 checked, 2 indeterminate.
    virtual unsigned button_state(int id) = 0;
    // Takes the window off the screen; the procedure gets Destroy before this returns.
    virtual void destroy() = 0;
    // Ends the message loop with `exit_code` once the message being handled is done.
    virtual void post_quit(int exit_code) = 0;
};

// Returns whether the message was handled. For Command the low 16 bits of `param` carry the
// control id (1 for OK and the default button, 2 for Cancel, Escape and the close box).
using DialogProcedure = bool (*)(void* context, DialogWindow& dialog, DialogMessage message,
                                 uintptr_t param);

// Creates the dialog from `dialog_template` (hidden, at its position, without owner), sends it
// InitDialog, shows it and runs the message loop until the procedure posts the quit message.
// Keyboard input goes through the dialog manager: Tab and Shift+Tab move the focus along the
// tab stops, Enter presses the default button, Escape is Cancel. Returns the quit message's
// exit code, or -1 with `*error` set when no dialog can be shown (no display).
int run_dialog(const DialogTemplate& dialog_template, DialogProcedure procedure, void* context,
               std::string* error);

// The command line after the program's name as one text, where the system hands programs one
// (Windows); none where programs only get their arguments one by one.
std::optional<std::string> system_command_line();

}  // namespace trivane::platform
