// File deletes, moves, output files, the replacement of the user's model, file identities and
// run locks on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "buffered_output.h"
#include "platform.h"
#include "temporaries.h"

namespace trivane::platform {

namespace {

void set_error(std::string* error, const std::string& what) {
    if (error != nullptr) *error = what;
}

std::string reason(int err) {
    return std::strerror(err);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// After a rename the new name is durable only once the folder itself reaches the disk.
void sync_folder_of(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The permissions a newly created file would get from the process's umask. The umask can only
// be read by setting it, so it is read once: files written at once from several threads must
// never see the zero set in between.
mode_t new_file_mode() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

// Whatever the file system offers for "rename unless the target exists": the kernel's
// no-replace rename; else a hard link (fails on an existing name) and removal of the old name;
// else, on file systems without either, a check followed by a rename.
bool rename_no_replace(const std::string& from, const std::string& to, int* err) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        *err = errno;
        return false;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
        *err = errno;
        return false;
    }
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        *err = EEXIST;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    *err = errno;
    return false;
}

class PosixOutputFile final : public BufferedOutputFile {
  public:
    PosixOutputFile(int fd, std::string path, mode_t final_mode)
        : BufferedOutputFile(std::move(path)), fd_(fd), final_mode_(final_mode) {}
    ~PosixOutputFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    bool write_all(const uint8_t* p, size_t n, std::string* failure) override {
        while (n > 0) {
            const ssize_t done = ::write(fd_, p, n);
            if (done < 0) {
                if (errno == EINTR) continue;
                *failure = "cannot write " + path() + ": " + reason(errno);
                return false;
            }
            p += done;
            n -= static_cast<size_t>(done);
        }
        return true;
    }

    bool finish(bool complete, std::string* failure) override {
        bool ok = true;
        if (complete && ::fsync(fd_) != 0) {
            ok = false;
            *failure = "cannot flush " + path() + " to disk: " + reason(errno);
        }
        if (complete && ok && ::fchmod(fd_, final_mode_) != 0) {
            ok = false;
            *failure = "cannot set the permissions of " + path() + ": " + reason(errno);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && ok) {
            ok = false;
            *failure = "cannot close " + path() + ": " + reason(errno);
        }
        return ok;
    }

    int fd_;
    mode_t final_mode_;
};

// The owner and group of the file `path` replaces, where the process may give them (the
// superuser may; others may give a group of their own). Before the permissions, which a change
// of owner may clear.
void keep_owner(const std::string& path, const struct stat& replaced) {
    if (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid())
        if (::chown(path.c_str(), replaced.st_uid, replaced.st_gid) != 0)
            (void)::chown(path.c_str(), static_cast<uid_t>(-1), replaced.st_gid);
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class PosixRunLock final : public RunLock {
  public:
    explicit PosixRunLock(int fd) : fd_(fd) {}
    ~PosixRunLock() override { ::close(fd_); }

  private:
    int fd_;
};

}  // namespace

bool delete_file(const std::string& path, std::string* error) {
    temporaries::forget(path);
    if (::unlink(path.c_str()) == 0) return true;
    set_error(error, "cannot delete " + path + ": " + reason(errno));
    return false;
}

bool move_file(const std::string& from, const std::string& to, std::string* error) {
    int err = 0;
    if (rename_no_replace(from, to, &err)) {
        sync_folder_of(to);
        return true;
    }
    set_error(error, "cannot move " + from + " to " + to + ": " + reason(err));
    return false;
}

std::string link_target(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return path;
        const std::string to(target.data(), static_cast<size_t>(n));
        const size_t slash = at.find_last_of('/');
        at = to.starts_with('/') || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    return path;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.file = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

bool create_folders(const std::string& path, std::string* error) {
    // Each folder from the top down; those that exist already are passed over.
    for (size_t end = 0; end < path.size();) {
        end = path.find('/', path.find_first_not_of('/', end));
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(0, end);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            set_error(error, "cannot create the folder " + part + ": " + reason(errno));
            return false;
        }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        set_error(error, "cannot create the folder " + path + ": " + reason(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        set_error(error, "cannot create the folder " + path + ": a file has that name");
        return false;
    }
    return true;
}

// Read-only, so that no write permission is needed and nothing on the model changes. Network
// file systems lock only files open for writing: there the model is opened again read-write.
std::unique_ptr<RunLock> take_run_lock(const std::string& model, const std::string&, bool* busy,
                                       std::string* error) {
    *busy = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(model.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            set_error(error, "cannot open " + model + ": " + reason(errno));
            return nullptr;
        }
        int locked = ::flock(fd, LOCK_EX | LOCK_NB);
        if (locked != 0 && errno == EBADF) {
            ::close(fd);
            fd = ::open(model.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                set_error(error, "cannot lock " + model + ": " + reason(errno));
                return nullptr;
            }
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        }
        if (locked != 0) {
            const int err = errno;
            ::close(fd);
            *busy = err == EWOULDBLOCK;
            set_error(error, "cannot lock " + model + ": " + reason(err));
            return nullptr;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(model.c_str(), &named) == 0 &&
            same_inode(held, named)) {
            return std::make_unique<PosixRunLock>(fd);
        }
        ::close(fd);  // a result took the model's name meanwhile: lock that one
    }
    *busy = true;
    set_error(error, model + " keeps being replaced");
    return nullptr;
}

// The output is owner-only (0600) from the moment it exists until close() completes it. A file
// already under the name is neither followed (symbolic link) nor truncated before its
// permissions are narrowed; a FIFO or device under the name is refused without blocking.
std::unique_ptr<OutputFile> create_output_file(const std::string& path, std::string* error,
                                               bool replace_existing) {
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool existed = false;
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST && !replace_existing) {
        set_error(error, path + " already exists");
        return nullptr;
    }
    if (fd < 0 && errno == EEXIST) {
        existed = true;
        fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        const int err = errno;
        set_error(error, "cannot create " + path + ": " +
                             (err == ELOOP ? std::string("it is a symbolic link") : reason(err)));
        return nullptr;
    }
    struct stat st;
    std::string failure;
    if (::fstat(fd, &st) != 0) {
        failure = "cannot examine " + path + ": " + reason(errno);
    } else if (!S_ISREG(st.st_mode)) {
        failure = "cannot create " + path + ": it is not a regular file";
    } else if (existed && ::fchmod(fd, 0600) != 0) {
        failure = "cannot restrict the permissions of " + path + ": " + reason(errno);
    } else if (existed && ::ftruncate(fd, 0) != 0) {
        failure = "cannot truncate " + path + ": " + reason(errno);
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        failure = "cannot prepare " + path + ": " + reason(errno);
    }
    if (!failure.empty()) {
        ::close(fd);
        set_error(error, failure);
        return nullptr;
    }
    const mode_t final_mode = existed ? (st.st_mode & 07777) : new_file_mode();
    temporaries::remember(path);
    return std::make_unique<PosixOutputFile>(fd, path, final_mode);
}

std::unique_ptr<OutputFile> create_temporary_output(const std::string& target,
                                                    std::string* temp_path, std::string* error) {
    std::string name = target + ".tmp-XXXXXX";
    // mkostemp creates the name exclusively (O_EXCL) with mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        set_error(error, "cannot create a file beside " + target + ": " + reason(errno));
        return nullptr;
    }
    temporaries::remember(name);
    if (temp_path != nullptr) *temp_path = name;
    return std::make_unique<PosixOutputFile>(fd, name, new_file_mode());
}

bool replace_file(const std::string& from, const std::string& to, std::string* error) {
    struct stat st;
    if (::stat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        keep_owner(from, st);
        ::chmod(from.c_str(), st.st_mode & 07777);
    }
    // rename() over an existing name is atomic: `to` never goes missing.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        set_error(error, "cannot rename " + from + " to " + to + ": " + reason(errno));
        return false;
    }
    temporaries::forget(from);
    sync_folder_of(to);
    return true;
}

// The sequence keeps the model under the input's name throughout:
//   1. remove the earlier backup (the input still holds the model);
//   2. hard-link the input to the backup name (the model is now under both names);
//   3. rename the output over the input (atomic: the input's name never goes empty).
// Where the file system has no hard links, step 2 becomes a no-replace move of the input to the
// backup name; the model is then under the backup name until step 3 completes, and a failed
// step 3 moves it back.
bool replace_keeping_backup(const std::string& input, const std::string& output,
                            const std::string& backup, std::string* error) {
    struct stat in_st, in_entry, bak_entry;
    if (::stat(input.c_str(), &in_st) != 0 || ::lstat(input.c_str(), &in_entry) != 0) {
        set_error(error, "cannot examine " + input + ": " + reason(errno));
        return false;
    }
    if (::lstat(backup.c_str(), &bak_entry) == 0) {
        // Removing the backup's name must not remove the input's only name (a name ending in
        // ".bak", or another spelling of it on a file system that ignores case).
        if (bak_entry.st_dev == in_entry.st_dev && bak_entry.st_ino == in_entry.st_ino &&
            bak_entry.st_nlink < 2) {
            set_error(error, "the backup name " + backup + " names the model file itself");
            return false;
        }
        if (::unlink(backup.c_str()) != 0) {
            set_error(error, "cannot remove the earlier backup " + backup + ": " + reason(errno));
            return false;
        }
    }

    bool moved = false;
    if (::link(input.c_str(), backup.c_str()) != 0) {
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
            set_error(error, "cannot make the backup " + backup + ": " + reason(errno));
            return false;
        }
        int err = 0;
        if (!rename_no_replace(input, backup, &err)) {
            set_error(error, "cannot make the backup " + backup + ": " + reason(err));
            return false;
        }
        moved = true;
    }

    keep_owner(output, in_st);
    ::chmod(output.c_str(), in_st.st_mode & 07777);
    if (::rename(output.c_str(), input.c_str()) != 0) {
        const int err = errno;
        if (moved) {
            int ignored = 0;
            rename_no_replace(backup, input, &ignored);
        }
        set_error(error, "cannot rename " + output + " to " + input + ": " + reason(err));
        return false;
    }
    temporaries::forget(output);
    sync_folder_of(input);
    return true;
}

}  // namespace trivane::platform
