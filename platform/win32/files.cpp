// File deletes, moves, output files, the replacement of the user's model, file identities and
// run locks on Windows.
//
// The ANSI file functions take paths of at most 259 characters (MAX_PATH with its terminating
// zero); a longer path is refused here with a message rather than handed on.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "buffered_output.h"
#include "platform.h"
#include "temporaries.h"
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

class Win32OutputFile final : public BufferedOutputFile {
  public:
    Win32OutputFile(HANDLE handle, std::string path)
        : BufferedOutputFile(std::move(path)), handle_(handle) {}
    ~Win32OutputFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }

  private:
    bool write_all(const uint8_t* p, size_t n, std::string* failure) override {
        while (n > 0) {
            const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
            DWORD done = 0;
            const bool wrote = WriteFile(handle_, p, chunk, &done, nullptr) != 0;
            if (!wrote || done == 0) {
                const DWORD code = wrote ? ERROR_WRITE_FAULT : GetLastError();
                *failure = "cannot write " + path() + ": " + system_message(code);
                return false;
            }
            p += done;
            n -= done;
        }
        return true;
    }

    bool finish(bool complete, std::string* failure) override {
        bool ok = true;
        if (complete && FlushFileBuffers(handle_) == 0) {
            ok = false;
            *failure = "cannot flush " + path() + " to disk: " + system_message(GetLastError());
        }
        const HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (CloseHandle(h) == 0 && ok) {
            ok = false;
            *failure = "cannot close " + path() + ": " + system_message(GetLastError());
        }
        return ok;
    }

    HANDLE handle_;
};

// Share mode 0: no other process may read (or write, or delete) the file while it is written.
std::unique_ptr<OutputFile> open_output(const std::string& path, DWORD disposition,
                                        std::string* error, DWORD* code = nullptr) {
    if (code != nullptr) *code = ERROR_SUCCESS;
    if (!path_fits(path, error)) return nullptr;
    // Nobody else may read or write it while it is written; deleting is shared, so that an
    // interrupt can remove it (the system does once the process has closed it).
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    temporaries::remember(path);
    return std::make_unique<Win32OutputFile>(h, path);
}

// Shared with nobody: every other open of the file fails with a sharing violation until the
// handle is closed, which the system does when its process ends, however it ends.
class Win32RunLock final : public RunLock {
  public:
    Win32RunLock(HANDLE handle, bool remove_if_empty)
        : handle_(handle), remove_if_empty_(remove_if_empty) {}
    ~Win32RunLock() override {
        LARGE_INTEGER size;
        if (remove_if_empty_ && GetFileSizeEx(handle_, &size) != 0 && size.QuadPart == 0) {
            FILE_DISPOSITION_INFO remove{};
            remove.DeleteFile = TRUE;
            SetFileInformationByHandle(handle_, FileDispositionInfo, &remove, sizeof remove);
        }
        CloseHandle(handle_);
    }

  private:
    HANDLE handle_;
    bool remove_if_empty_;
};

}  // namespace

// Windows models are taken as named: links there are rare and the lock file stands beside the
// name given.
std::string link_target(const std::string& path) {
    return path;
}

bool delete_file(const std::string& path, std::string* error) {
    if (!path_fits(path, error)) return false;
    temporaries::forget(path);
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

std::optional<FileIdentity> file_identity(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (path.size() >= MAX_PATH || !identify(path, &info)) return std::nullopt;
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    id.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    id.modified =
        static_cast<int64_t>(static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                             info.ftLastWriteTime.dwLowDateTime);
    return id;
}

// Each folder from the top down; the drive or share at the top cannot be made and need not be.
bool create_folders(const std::string& path, std::string* error) {
    if (!path_fits(path, error)) return false;
    DWORD failure = ERROR_SUCCESS;
    for (size_t end = 0; end < path.size();) {
        end = path.find_first_of("/\\", path.find_first_not_of("/\\", end));
        if (end == std::string::npos) end = path.size();
        if (CreateDirectoryA(path.substr(0, end).c_str(), nullptr) == 0 &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            failure = GetLastError();
        }
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return true;
    }
    set_error(error,
              "cannot create the folder " + path + ": " +
                  (attributes != INVALID_FILE_ATTRIBUTES ? std::string("a file has that name")
                                                         : system_message(failure)));
    return false;
}

// A lock file made here is removed by the system when the handle closes, after a kill too; one
// found in place is removed on release when it holds nothing.
std::unique_ptr<RunLock> take_run_lock(const std::string& model, const std::string& lock_path,
                                       bool* busy, std::string* error) {
    *busy = false;
    if (!path_fits(lock_path, error)) return nullptr;
    if (same_file(model, lock_path)) {
        set_error(error, "the lock file " + lock_path + " would be the model itself");
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE h = CreateFileA(lock_path.c_str(), GENERIC_READ | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return std::make_unique<Win32RunLock>(h, false);
        DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            bool removable = true;
            h = CreateFileA(lock_path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
                removable = false;  // another user's file: it may be locked, not removed
                h = CreateFileA(lock_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
            }
            if (h != INVALID_HANDLE_VALUE) {
                if (GetFileType(h) == FILE_TYPE_DISK) {
                    return std::make_unique<Win32RunLock>(h, removable);
                }
                CloseHandle(h);
                set_error(error,
                          "cannot use the lock file " + lock_path + ": it is not a regular file");
                return nullptr;
            }
            code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND) continue;  // its holder removed it meanwhile
        }
        if (code == ERROR_SHARING_VIOLATION) {
            *busy = true;
            set_error(error, "the lock file " + lock_path + " is held");
        } else {
            set_error(error,
                      "cannot open the lock file " + lock_path + ": " + system_message(code));
        }
        return nullptr;
    }
    *busy = true;
    set_error(error, "the lock file " + lock_path + " keeps changing hands");
    return nullptr;
}

std::unique_ptr<OutputFile> create_output_file(const std::string& path, std::string* error,
                                               bool replace_existing) {
    DWORD code = ERROR_SUCCESS;
    auto file = open_output(path, replace_existing ? CREATE_ALWAYS : CREATE_NEW, error, &code);
    if (!file && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS))
        set_error(error, path + " already exists");
    return file;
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
    if (replace_name(from, to)) {
        temporaries::forget(from);
        return true;
    }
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
    temporaries::forget(output);
    return true;
}

}  // namespace trivane::platform
