// The program's command line: its options, their validation, and what they ask for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "options.h"

namespace trivane {

// A batch call as its command line asks for it, checked before anything is read.
struct BatchCall {
    SimplifyOptions options;         // the settings; command_line is each file's
    std::vector<std::string> files;  // none: the host run
    std::string output;              // --output
    std::string output_dir;          // --output-dir
    int jobs = 0;                    // 0: the machine's hardware threads
    bool json = false;
    bool report_error = false;  // --report
    // The settings as given, as arguments that a fresh process of the program reads the same
    // way: what runs one file of this call alone gets them (not --jobs, not the files).
    std::vector<std::string> settings_arguments;
    // Set in such a process: the number of files of the call it runs one file of, so that it
    // prints that file's summary as the call would.
    size_t call_files = 0;
};

enum class CommandLineAction { Exit, Dialog, Batch };

struct CommandLine {
    CommandLineAction action = CommandLineAction::Exit;
    int status = 0;          // Exit: the process's exit status (after --help, or a usage error)
    SimplifyOptions dialog;  // Dialog: the defaults, command_line the file named (if any)
    BatchCall batch;         // Batch
};

// Reads and checks the command line. Usage errors are printed, one line each, and give Exit
// with the usage status; the warnings about settings read other than they look are printed
// too, except in a process that runs one file of a call alone (the call printed them).
CommandLine read_command_line(int argc, char** argv);

// The first argument that tells a process it runs one file of a call alone, with the number of
// files of that call ("--in-call-of=N"); no option of the user's.
inline constexpr const char* kCallFilesOption = "--in-call-of";

}  // namespace trivane
