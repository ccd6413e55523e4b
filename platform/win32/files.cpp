// File deletes, moves, output files and the replacement of the user's model on Windows.
//
// The ANSI file functions take paths of at most 259 characters (MAX_PATH with its terminating
// zero); a longer path is refused here with a message rather than handed on.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"
#include "win32_util.h"

namespace trivane::platform {

namespace {

void set_error(std::string* error, const std::string& what) {
    if (error != nullptr) *error = what;
}

bool path_fits(const std::string& path, std::string* error) {
    if (path.size() < MAX_PATH) return true;
    set_error(error, "the path " + path + " is longer than " + std::to_string(MAX_PATH - 1) +
                         " characters");
    return false;
}

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Volume and file index of an existing file, and its number of names.
bool identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    const HANDLE h =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool replace_name(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

class Win32OutputFile final : public OutputFile {
  public:
    Win32OutputFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {
        buffer_.reserve(kBufferSize);
    }
    ~Win32OutputFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }

    bool write(const void* data, size_t size) override {
        if (failed_ || handle_ == INVALID_HANDLE_VALUE) return fail_closed();
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (buffer_.size() + size > kBufferSize) {
            if (!flush()) return false;
            if (size >= kBufferSize) return write_all(bytes, size);
        }
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return true;
    }

    bool close() override {
        if (failed_ || handle_ == INVALID_HANDLE_VALUE) return fail_closed();
        bool ok = flush();
        if (ok && FlushFileBuffers(handle_) == 0) ok = record("cannot flush " + path_ + " to disk");
        const HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (CloseHandle(h) == 0 && ok) ok = record("cannot close " + path_);
        return ok;
    }

    std::string error() const override { return error_; }

  private:
    static constexpr size_t kBufferSize = 1 << 16;

    bool fail_closed() {
        if (error_.empty()) error_ = "cannot write " + path_ + ": the file is closed";
        return false;
    }

    bool record(const std::string& what) {
        const DWORD code = GetLastError();
        failed_ = true;
        if (error_.empty()) error_ = what + ": " + system_message(code);
        return false;
    }

    bool write_all(const uint8_t* p, size_t n) {
        while (n > 0) {
            const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
            DWORD done = 0;
            if (WriteFile(handle_, p, chunk, &done, nullptr) == 0) {
                return record("cannot write " + path_);
            }
            if (done == 0) {
                SetLastError(ERROR_WRITE_FAULT);
                return record("cannot write " + path_);
            }
            p += done;
            n -= done;
        }
        return true;
    }

    bool flush() {
        const bool ok = write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    HANDLE handle_;
    std::string path_;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
    std::string error_;
};

// Share mode 0: no other process may read (or write, or delete) the file while it is written.
std::unique_ptr<OutputFile> open_output(const std::string& path, DWORD disposition,
                                        std::string* error, DWORD* code = nullptr) {
    if (code != nullptr) *code = ERROR_SUCCESS;
    if (!path_fits(path, error)) return nullptr;
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (code != nullptr) *code = failure;
        set_error(error, "cannot create " + path + ": " + system_message(failure));
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        set_error(error, "cannot create " + path + ": it is not a regular file");
        return nullptr;
    }
    return std::make_unique<Win32OutputFile>(h, path);
}

}  // namespace

bool delete_file(const std::string& path, std::string* error) {
    if (!path_fits(path, error)) return false;
    if (DeleteFileA(path.c_str()) != 0) return true;
    set_error(error, "cannot delete " + path + ": " + system_message(GetLastError()));
    return false;
}

// MoveFileA fails when `to` exists, which is the rule this function promises.
bool move_file(const std::string& from, const std::string& to, std::string* error) {
    if (!path_fits(from, error) || !path_fits(to, error)) return false;
    if (MoveFileA(from.c_str(), to.c_str()) != 0) return true;
    set_error(error, "cannot move " + from + " to " + to + ": " + system_message(GetLastError()));
    return false;
}

bool same_file(const std::string& a, const std::string& b) {
    if (a.size() >= MAX_PATH || b.size() >= MAX_PATH) return false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return identify(a, &ia) && identify(b, &ib) && same_identity(ia, ib);
}

std::unique_ptr<OutputFile> create_output_file(const std::string& path, std::string* error) {
    return open_output(path, CREATE_ALWAYS, error);
}

std::unique_ptr<OutputFile> create_temporary_output(const std::string& target,
                                                    std::string* temp_path, std::string* error) {
    // CREATE_NEW makes the name exclusively; a name taken meanwhile is tried again.
    const unsigned long stamp = GetCurrentProcessId() ^ GetTickCount();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%06lx", (stamp + attempt * 7919ul) & 0xFFFFFFul);
        const std::string name = target + suffix;
        DWORD code = ERROR_SUCCESS;
        auto file = open_output(name, CREATE_NEW, error, &code);
        if (file) {
            if (temp_path != nullptr) *temp_path = name;
            return file;
        }
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return nullptr;
    }
    set_error(error, "cannot create a file beside " + target + ": every name tried is taken");
    return nullptr;
}

bool replace_file(const std::string& from, const std::string& to, std::string* error) {
    if (!path_fits(from, error) || !path_fits(to, error)) return false;
    if (replace_name(from, to)) return true;
    set_error(error, "cannot rename " + from + " to " + to + ": " + system_message(GetLastError()));
    return false;
}

// The model stays under the input's name throughout, as on other systems:
//   1. remove the earlier backup (the input still holds the model);
//   2. give the input the backup name as a second name (a hard link);
//   3. move the output over the input in one step.
// Where the volume has no hard links, step 2 moves the input to the backup name, and a failed
// step 3 moves it back.
bool replace_keeping_backup(const std::string& input, const std::string& output,
                            const std::string& backup, std::string* error) {
    if (!path_fits(input, error) || !path_fits(output, error) || !path_fits(backup, error)) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION in_info;
    if (!identify(input, &in_info)) {
        set_error(error, "cannot examine " + input + ": " + system_message(GetLastError()));
        return false;
    }
    if (exists(backup)) {
        BY_HANDLE_FILE_INFORMATION bak_info;
        if (identify(backup, &bak_info) && same_identity(bak_info, in_info) &&
            bak_info.nNumberOfLinks < 2) {
            set_error(error, "the backup name " + backup + " names the model file itself");
            return false;
        }
        if (DeleteFileA(backup.c_str()) == 0) {
            set_error(error, "cannot remove the earlier backup " + backup + ": " +
                                 system_message(GetLastError()));
            return false;
        }
    }

    bool moved = false;
    if (CreateHardLinkA(backup.c_str(), input.c_str(), nullptr) == 0) {
        if (MoveFileA(input.c_str(), backup.c_str()) == 0) {
            set_error(error,
                      "cannot make the backup " + backup + ": " + system_message(GetLastError()));
            return false;
        }
        moved = true;
    }

    if (!replace_name(output, input)) {
        const DWORD code = GetLastError();
        if (moved) MoveFileA(backup.c_str(), input.c_str());
        set_error(error, "cannot rename " + output + " to " + input + ": " + system_message(code));
        return false;
    }
    return true;
}

}  // namespace trivane::platform
