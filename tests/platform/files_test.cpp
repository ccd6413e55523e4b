// Deletes, no-replace moves, owner-only output files and the replacement of the user's model.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "platform.h"

namespace trivane::platform {
namespace {

namespace fs = std::filesystem;
using testutil::test_temp_dir;

// The temporary stream is closed at the end of its statement, so the content is in the file before
// the path is returned. Writing to an existing path truncates it and keeps its inode and
// permissions.
std::string put(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// A file that cannot be opened reads as an empty string, so a match with non-empty text also shows
// that the file exists.
std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stat follows symbolic links, so this is the mode of the file a link leads to. The mask keeps the
// permission, set-id and sticky bits and drops the file type.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Comparing inodes tells a rename or hard link from a copy, which equal content cannot do.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// umask can be read only by setting it, so it is zero for a moment and then put back. The value
// belongs to the whole process, so no other thread may create files meanwhile.
mode_t current_umask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // directory_iterator gives entries in no specified order; sorting lets callers compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MoveFile, RenamesWhenTheTargetIsFree) {
    const fs::path dir = test_temp_dir();
    const std::string from = put(dir / "a", "model");
    std::string error;
    ASSERT_TRUE(move_file(from, (dir / "b").string(), &error)) << error;
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(content(dir / "b"), "model");
}

TEST(MoveFile, NeverReplacesAnExistingTarget) {
    const fs::path dir = test_temp_dir();
    const std::string from = put(dir / "a", "new");
    const std::string to = put(dir / "b", "old");
    std::string error;
    EXPECT_FALSE(move_file(from, to, &error));
    // The message must carry the system's own reason, here the text for EEXIST.
    EXPECT_NE(error.find("File exists"), std::string::npos) << error;
    EXPECT_EQ(content(from), "new");
    EXPECT_EQ(content(to), "old");

    // Cleared so that the next check cannot be met by text left from the first failure.
    error.clear();
    EXPECT_FALSE(move_file((dir / "missing").string(), (dir / "c").string(), &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "c"));
}

TEST(DeleteFile, ReportsWhetherItRemovedTheFile) {
    const fs::path dir = test_temp_dir();
    const std::string path = put(dir / "a", "x");
    EXPECT_TRUE(delete_file(path));
    EXPECT_FALSE(fs::exists(path));
    std::string error;
    // The file is already gone, so a second delete must report failure instead of passing
    // silently.
    EXPECT_FALSE(delete_file(path, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(SameFile, FollowsLinksAndNeedsBothNames) {
    const fs::path dir = test_temp_dir();
    const std::string a = put(dir / "a", "x");
    // The same content as a, so a comparison by content would wrongly call the two files the same.
    const std::string b = put(dir / "b", "x");
    fs::create_hard_link(a, dir / "hard");
    fs::create_symlink(a, dir / "soft");
    EXPECT_TRUE(same_file(a, (dir / "hard").string()));
    EXPECT_TRUE(same_file(a, (dir / "soft").string()));
    // The path keeps its "." component, so the two strings differ although they lead to one file.
    EXPECT_TRUE(same_file(a, (dir / "." / "a").string()));
    EXPECT_FALSE(same_file(a, b));
    EXPECT_FALSE(same_file(a, (dir / "missing").string()));
}

TEST(OutputFile, IsOwnerOnlyWhileWrittenAndGetsNewFilePermissionsOnClose) {
    const fs::path path = test_temp_dir() / "out";
    std::string error;
    auto file = create_output_file(path.string(), &error);
    ASSERT_TRUE(file) << error;
    // The file is still open here: others must have no access from its creation until close()
    // widens the mode.
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(file->write("abc", 3));
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(file->close()) << file->error();
    // The mode an ordinary new file would get: with a umask of 022, 0666 becomes 0644.
    EXPECT_EQ(mode_of(path), 0666u & ~current_umask());
    EXPECT_EQ(content(path), "abc");
}

TEST(OutputFile, TruncatesAnExistingFileAfterNarrowingItsPermissions) {
    const fs::path path = test_temp_dir() / "out";
    put(path, "a much longer earlier content");
    ::chmod(path.c_str(), 0644);
    std::string error;
    auto file = create_output_file(path.string(), &error);
    ASSERT_TRUE(file) << error;
    // The existing 0644 is narrowed while the file is being written and must come back on close,
    // as checked below, whatever the umask is.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(fs::file_size(path), 0u);
    // Large enough to pass the file's own buffer.
    const std::string big(200000, 'x');
    // One byte goes first, so the large block arrives after a small write; the final comparison
    // shows that the order was kept and nothing of the longer old content remains.
    ASSERT_TRUE(file->write("1", 1));
    ASSERT_TRUE(file->write(big.data(), big.size()));
    ASSERT_TRUE(file->close()) << file->error();
    EXPECT_EQ(mode_of(path), 0644u);
    EXPECT_EQ(content(path), "1" + big);
}

TEST(OutputFile, RefusesWhatIsNotAPlainFileAndLeavesItAlone) {
    const fs::path dir = test_temp_dir();
    const std::string target = put(dir / "target", "keep");
    fs::create_symlink(target, dir / "link");
    fs::create_directory(dir / "folder");
    // Opening a fifo for writing normally blocks until a reader comes, and there is none here, so
    // the refusal must come without such a wait.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    for (const char* name : {"link", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(create_output_file((dir / name).string(), &error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
    // Following the link and truncating would have emptied this file.
    EXPECT_EQ(content(target), "keep");
    std::string error;
    EXPECT_FALSE(create_output_file((dir / "no" / "such").string(), &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// A write the file system refuses (here: beyond the process's file size limit) is reported
// with its reason, by write() or at the latest by close().
TEST(OutputFile, ReportsAFailedWrite) {
    const fs::path path = test_temp_dir() / "out";
    std::string error;
    auto file = create_output_file(path.string(), &error);
    ASSERT_TRUE(file) << error;

    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process; when it is ignored, the write beyond the limit fails
    // with EFBIG instead.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string block(300000, 'x');
    const bool wrote = file->write(block.data(), block.size());
    // Results are kept in variables and checked only after the limit and the handler are restored,
    // so no early return from an assertion can leave the process with a 1000-byte file limit.
    const bool closed = file->close();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    // Buffered data may reach the system only on close, so either call may be the one that reports
    // the failure.
    EXPECT_FALSE(wrote && closed);
    EXPECT_NE(file->error().find("File too large"), std::string::npos) << file->error();
    // After the failure and the close, the object must refuse further writes.
    EXPECT_FALSE(file->write("x", 1));
}

TEST(TemporaryOutput, IsAFreshOwnerOnlyFileBesideTheTarget) {
    const fs::path dir = test_temp_dir();
    const std::string target = put(dir / "result.fhv", "old");
    std::string temp1, temp2, error;
    auto f1 = create_temporary_output(target, &temp1, &error);
    // The first temporary file still exists, so the second call for the same target has to find
    // another name.
    auto f2 = create_temporary_output(target, &temp2, &error);
    ASSERT_TRUE(f1 && f2) << error;
    EXPECT_NE(temp1, temp2);
    // The same folder keeps a later rename within one file system, where it can replace the target
    // in a single step.
    EXPECT_EQ(fs::path(temp1).parent_path(), dir);
    // rfind with position 0 matches only at the start, so this tests that the name begins with the
    // target's name.
    EXPECT_EQ(fs::path(temp1).filename().string().rfind("result.fhv", 0), 0u) << temp1;
    EXPECT_EQ(mode_of(temp1), 0600u);
    EXPECT_EQ(content(target), "old");

    EXPECT_FALSE(create_temporary_output((dir / "none" / "x").string(), &temp1, &error));
    EXPECT_NE(error.find("none"), std::string::npos) << error;
}

TEST(ReplaceFile, PutsTheNewFileInPlaceWithTheOldPermissions) {
    const fs::path dir = test_temp_dir();
    const std::string target = put(dir / "t", "old");
    ::chmod(target.c_str(), 0640);
    // The new file starts at 0600, as a temporary output does, so the 0640 expected at the end can
    // only come from the old target.
    const std::string from = put(dir / "f", "new");
    ::chmod(from.c_str(), 0600);
    const ino_t new_inode = inode_of(from);
    std::string error;
    ASSERT_TRUE(replace_file(from, target, &error)) << error;
    EXPECT_EQ(content(target), "new");
    EXPECT_EQ(inode_of(target), new_inode);  // renamed, not copied
    EXPECT_EQ(mode_of(target), 0640u);
    // The source name must be gone and no helper file left behind.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t"});
}

// Holds names only and creates none of the three files; each test puts the ones it needs. dir must
// stay the first member, because members are initialised in declaration order and the paths are
// built from it.
struct InPlace {
    fs::path dir = test_temp_dir();
    std::string input = (dir / "ship.lod").string();
    std::string output = (dir / "ship.tmp").string();
    std::string backup = (dir / "ship.bak").string();
};

TEST(ReplaceKeepingBackup, KeepsThePreviousVersionAndReplacesAnEarlierBackup) {
    InPlace f;
    put(f.input, "v1");
    ::chmod(f.input.c_str(), 0640);
    put(f.backup, "v0");
    put(f.output, "v2");
    // Taken before the call, because afterwards this inode should be found under the backup's
    // name.
    const ino_t original = inode_of(f.input);
    std::string error;
    ASSERT_TRUE(replace_keeping_backup(f.input, f.output, f.backup, &error)) << error;
    EXPECT_EQ(content(f.input), "v2");
    EXPECT_EQ(content(f.backup), "v1");
    EXPECT_EQ(inode_of(f.backup), original);  // the old file itself, not a copy
    // The result takes over the permissions of the model it replaces, not those it was written
    // with.
    EXPECT_EQ(mode_of(f.input), 0640u);
    EXPECT_FALSE(fs::exists(f.output));

    // A second round on the same names: v2 moves to the backup and v1, the earlier backup, is
    // dropped.
    put(f.output, "v3");
    ASSERT_TRUE(replace_keeping_backup(f.input, f.output, f.backup, &error)) << error;
    EXPECT_EQ(content(f.input), "v3");
    EXPECT_EQ(content(f.backup), "v2");
}

TEST(ReplaceKeepingBackup, ChangesNothingWhenTheBackupCannotBeMade) {
    InPlace f;
    put(f.input, "v1");
    put(f.output, "v2");
    fs::create_directory(f.backup);
    // The entry inside matters: neither unlinking nor renaming a file over a non-empty folder can
    // succeed, so the backup step must fail.
    put(fs::path(f.backup) / "inside", "x");  // a folder that cannot be removed as a file
    std::string error;
    EXPECT_FALSE(replace_keeping_backup(f.input, f.output, f.backup, &error));
    EXPECT_NE(error.find("ship.bak"), std::string::npos) << error;
    EXPECT_EQ(content(f.input), "v1");
    // The finished result must survive the failure too, so that it is not lost along with the
    // replacement.
    EXPECT_EQ(content(f.output), "v2");
}

TEST(ReplaceKeepingBackup, NeverRemovesTheInputsOnlyName) {
    InPlace f;
    put(f.backup, "v1");
    put(f.output, "v2");
    std::string error;
    // A model named like its own backup: removing "the earlier backup" would delete it.
    EXPECT_FALSE(replace_keeping_backup(f.backup, f.output, f.backup, &error));
    EXPECT_EQ(content(f.backup), "v1");
    EXPECT_EQ(content(f.output), "v2");

    // A backup left as a second name of the input (an earlier run stopped after linking) is
    // an ordinary earlier backup.
    put(f.input, "v1");
    // The name has to be freed first, since create_hard_link fails when its target exists.
    fs::remove(f.backup);
    fs::create_hard_link(f.input, f.backup);
    ASSERT_TRUE(replace_keeping_backup(f.input, f.output, f.backup, &error)) << error;
    EXPECT_EQ(content(f.input), "v2");
    // The backup must still hold v1 although it began as another name for the input: the result
    // has to arrive as a separate file, not be written into the shared one.
    EXPECT_EQ(content(f.backup), "v1");
}

TEST(ReplaceKeepingBackup, LeavesTheInputWhenTheResultCannotTakeItsPlace) {
    InPlace f;
    put(f.input, "v1");
    std::string error;
    // f.output was never created, so the final step has nothing to move, and the input must still
    // be found under its own name afterwards.
    EXPECT_FALSE(replace_keeping_backup(f.input, f.output, f.backup, &error));  // no output
    EXPECT_NE(error.find("ship.tmp"), std::string::npos) << error;
    EXPECT_EQ(content(f.input), "v1");
}

TEST(FileIdentity, TellsFilesAndTheirVersionsApart) {
    const fs::path dir = test_temp_dir();
    const std::string a = put(dir / "a", "one");
    fs::create_hard_link(a, dir / "hard");
    const std::optional<FileIdentity> first = file_identity(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 3u);
    // A hard link is a second name for one file, so the whole identity, size and time included,
    // must match.
    EXPECT_EQ(file_identity((dir / "hard").string()), first);
    EXPECT_FALSE(file_identity((dir / "missing").string()));

    // The same size, written again: only the time of the change tells.
    timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
    // UTIME_OMIT leaves the access time alone; only the modification time is set, to a fixed
    // moment far from the present, so the test need not wait for the clock to advance.
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    const std::optional<FileIdentity> touched = file_identity(a);
    ASSERT_TRUE(touched);
    // The file part stays equal while the whole identity differs, so a caller can tell a changed
    // file from a replaced one.
    EXPECT_EQ(touched->file, first->file);
    EXPECT_NE(touched, first);

    // Another file put in its place.
    put(dir / "b", "one");
    // b was created while the old file still existed, so the two cannot share an inode number. The
    // size is again 3, so it cannot be what tells them apart.
    ASSERT_EQ(::rename((dir / "b").c_str(), a.c_str()), 0);
    const std::optional<FileIdentity> replaced = file_identity(a);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->file, first->file);
}

TEST(CreateFolders, MakesEveryMissingLevel) {
    const fs::path dir = test_temp_dir();
    std::string error;
    ASSERT_TRUE(create_folders((dir / "a" / "b" / "c").string(), &error)) << error;
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    // Folders that already exist count as success, also with a trailing slash.
    EXPECT_TRUE(create_folders((dir / "a" / "b" / "c").string() + "/", &error)) << error;
    put(dir / "file", "x");
    // An existing plain file at the last level is an error, unlike an existing folder.
    EXPECT_FALSE(create_folders((dir / "file").string(), &error));
    EXPECT_NE(error.find("file"), std::string::npos) << error;
    // Here the plain file stands in the middle of the path, which the system reports as ENOTDIR.
    EXPECT_FALSE(create_folders((dir / "file" / "below").string(), &error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

// A run's lock is on the model itself: any other taker is refused at once, whatever name leads
// it there, until the holder lets go; no file is ever made for it.
TEST(RunLock, RefusesEveryOtherTakerUntilReleased) {
    const fs::path dir = test_temp_dir();
    const std::string model = put(dir / "ship.fhv", "model");
    fs::create_hard_link(model, dir / "hard.fhv");
    fs::create_symlink(model, dir / "soft.fhv");
    const std::string lock_file = (dir / "ship.lck").string();
    bool busy = false;
    std::string error;
    auto held = take_run_lock(model, lock_file, &busy, &error);
    ASSERT_TRUE(held) << error;
    EXPECT_FALSE(busy);
    for (const char* name : {"ship.fhv", "hard.fhv", "soft.fhv"}) {
        SCOPED_TRACE(name);
        // The holder and the refused taker are in the same process, so the lock must also exclude
        // a second taker there.
        EXPECT_FALSE(take_run_lock((dir / name).string(), lock_file, &busy, &error));
        EXPECT_TRUE(busy);
    }
    // Destroying the returned object is what releases the lock.
    held.reset();
    // The returned lock is a temporary and is let go at the end of this statement.
    EXPECT_TRUE(take_run_lock(model, lock_file, &busy, &error)) << error;
    // ship.lck is not in the list: the path was passed in each call, yet no file was made for it.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"hard.fhv", "ship.fhv", "soft.fhv"}));

    EXPECT_FALSE(take_run_lock((dir / "missing").string(), lock_file, &busy, &error));
    // A missing model is an error with a message, not a busy one, so a caller can tell the two
    // refusals apart.
    EXPECT_FALSE(busy);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// Once a result has taken the model's name, the name leads to a new file, which the next run
// locks: the finished run holds only the old one, now the backup.
TEST(RunLock, FollowsTheNameToTheFileThatHoldsItNow) {
    const fs::path dir = test_temp_dir();
    const std::string model = put(dir / "ship.fhv", "v1");
    bool busy = false;
    std::string error;
    auto first = take_run_lock(model, "", &busy, &error);
    ASSERT_TRUE(first) << error;
    // The hard link gives the locked file a second name, so it can still be reached after the
    // rename takes its first one away.
    fs::create_hard_link(model, dir / "ship.bak");
    put(dir / "ship.tmp", "v2");
    fs::rename(dir / "ship.tmp", model);
    // first is still held here, so success shows that the lock belongs to the file and not to the
    // path.
    auto second = take_run_lock(model, "", &busy, &error);
    EXPECT_TRUE(second) << error;
    // The backup name leads to the old file, which first still locks.
    EXPECT_FALSE(take_run_lock((dir / "ship.bak").string(), "", &busy, &error));
    EXPECT_TRUE(busy);
}

}  // namespace
}  // namespace trivane::platform
