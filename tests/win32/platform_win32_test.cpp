// The Windows side of the OS layer, run under wine: the same promises as elsewhere (no file
// replaced or lost on a failure, no reader while the output is written), kept with the Win32
// functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform.h"

namespace trivane::platform {
namespace {

// Runs the platform file functions on real files and checks the outcome with plain streams and
// direct Win32 calls. Each fixture test works in a folder of its own, made before it and emptied
// and removed after it, so a test that creates subfolders has to remove them itself. Handles and
// locks must be closed before the folder is cleared, since Windows may refuse to delete a file
// that is still open. The settings test at the end needs no folder and works on a registry key of
// its own.
class Win32Files : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        // GetTempPathA returns a path that ends in a backslash, so the folder name is appended
        // directly. The process id and the test name keep parallel runs apart.
        dir_ = std::string(temp) + "trivane-test-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Creation fails if the folder is already there, so no test starts among files left by an
        // earlier run.
        ASSERT_NE(CreateDirectoryA(dir_.c_str(), nullptr), 0) << dir_;
    }
    void TearDown() override {
        WIN32_FIND_DATAA found;
        const HANDLE h = FindFirstFileA((dir_ + "\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name != "." && name != "..") DeleteFileA((dir_ + "\\" + name).c_str());
            } while (FindNextFileA(h, &found));
            // The search handle has to be closed before the folder is removed, because it keeps
            // the folder in use.
            FindClose(h);
        }
        RemoveDirectoryA(dir_.c_str());
    }

    std::string path(const std::string& name) const { return dir_ + "\\" + name; }

    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // and free when the next call opens it. Existing content is replaced.
    static void put(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, so use exists() to tell a missing
    // file from an empty one.
    static std::string get(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Attributes exist for folders as well as files, so this is true for both.
    static bool exists(const std::string& p) {
        return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::string dir_;
};

TEST_F(Win32Files, OutputCannotBeReadWhileItIsWritten) {
    const std::string out = path("fhvin.lod");
    put(out, "an older, longer content");
    std::string error;
    auto file = create_output_file(out, &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->write("new", 3));

    // This reader shares everything, so a sharing violation can only come from what the output's
    // own handle denies to others.
    const HANDLE reader = CreateFileA(out.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    // The code is fetched before anything else runs, since a later call may overwrite it.
    const DWORD code = GetLastError();
    EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

    ASSERT_TRUE(file->close()) << file->error();
    EXPECT_EQ(get(out), "new");  // truncated when opened
    EXPECT_FALSE(file->write("x", 1));
    EXPECT_FALSE(file->error().empty());
}

TEST_F(Win32Files, LargeWritesArriveWhole) {
    const std::string out = path("big.fhv");
    std::string bytes(300000, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats, zero and line
    // ends included. Byte 37 is 259 mod 256 = 3, for example. Changed or translated bytes
    // therefore show in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::string error;
    auto file = create_output_file(out, &error);
    ASSERT_TRUE(file) << error;
    // The pieces are 10, 200000 and 99990 bytes. Starting with a tiny one checks that bytes
    // written earlier stay ahead of the large blocks that follow.
    ASSERT_TRUE(file->write(bytes.data(), 10));
    ASSERT_TRUE(file->write(bytes.data() + 10, 200000));  // past the buffer
    ASSERT_TRUE(file->write(bytes.data() + 200010, bytes.size() - 200010));
    ASSERT_TRUE(file->close()) << file->error();
    EXPECT_EQ(get(out), bytes);
}

TEST_F(Win32Files, OutputInAMissingFolderIsRefusedWithTheReason) {
    std::string error;
    EXPECT_FALSE(create_output_file(path("no such folder\\out.fhv"), &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST_F(Win32Files, MoveRefusesAnExistingTarget) {
    put(path("a"), "A");
    put(path("b"), "B");
    std::string error;
    EXPECT_FALSE(move_file(path("a"), path("b"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(get(path("a")), "A");
    EXPECT_EQ(get(path("b")), "B");
    // The same source moves once the target name is free, which shows that the refusal came from
    // the existing target.
    EXPECT_TRUE(move_file(path("a"), path("c"), &error)) << error;
    EXPECT_FALSE(exists(path("a")));
    EXPECT_EQ(get(path("c")), "A");

    EXPECT_TRUE(delete_file(path("c")));
    EXPECT_FALSE(delete_file(path("c"), &error));
}

TEST_F(Win32Files, PathsPastTheBuffersAreRefusedNotCut) {
    // The folder, one backslash and the name add up to MAX_PATH - 1. With a folder path of 60
    // characters the name has 198, and 60 + 1 + 198 = 259, which leaves room for the final null in
    // a MAX_PATH buffer.
    const std::string fits = path(std::string(MAX_PATH - 2 - dir_.size(), 'f'));
    ASSERT_EQ(fits.size(), static_cast<size_t>(MAX_PATH - 1));
    const std::string too_long = fits + "g";
    // The name cut to 259 characters exists, so a cut path would find it.
    put(fits, "keep");
    std::string error;
    EXPECT_FALSE(delete_file(too_long, &error));
    EXPECT_NE(error.find("longer than 259 characters"), std::string::npos) << error;
    EXPECT_FALSE(create_output_file(too_long, &error));
    // Here the long path is the target; cut by one character it would name the source itself, so
    // the content of that file is checked afterwards.
    EXPECT_FALSE(move_file(fits, too_long, &error));
    EXPECT_FALSE(replace_file(fits, too_long, &error));
    EXPECT_EQ(get(fits), "keep");
    // 259 characters are still accepted, so the limit is exact.
    EXPECT_TRUE(delete_file(fits, &error)) << error;
}

TEST_F(Win32Files, ReplaceKeepingBackupLeavesTheOldModelAsBackup) {
    const std::string model = path("ship.lod"), out = path("ship.tmp"), bak = path("ship.bak");
    // Three different contents show where each file ends up: the output becomes the model, the old
    // model becomes the backup, and the old backup is gone.
    put(model, "version 2");
    put(out, "version 3");
    put(bak, "version 1");
    std::string error;
    ASSERT_TRUE(replace_keeping_backup(model, out, bak, &error)) << error;
    EXPECT_EQ(get(model), "version 3");
    EXPECT_EQ(get(bak), "version 2");
    EXPECT_FALSE(exists(out));

    // A missing output changes nothing, the backup included.
    EXPECT_FALSE(replace_keeping_backup(model, out, bak, &error));
    EXPECT_EQ(get(model), "version 3");
    EXPECT_FALSE(exists(out));
}

TEST_F(Win32Files, ReplaceFileAndSameFile) {
    put(path("new"), "new");
    put(path("old"), "old");
    std::string error;
    // Unlike move_file, this call takes over a target that already exists.
    ASSERT_TRUE(replace_file(path("new"), path("old"), &error)) << error;
    EXPECT_EQ(get(path("old")), "new");
    EXPECT_FALSE(exists(path("new")));

    EXPECT_TRUE(same_file(path("old"), path("OLD")));  // names ignore case
    // Equal bytes under another name are not the same file: the question is which file a path
    // leads to, not what it holds.
    put(path("other"), "new");
    EXPECT_FALSE(same_file(path("old"), path("other")));
    EXPECT_FALSE(same_file(path("old"), path("missing")));
}

TEST_F(Win32Files, TemporaryOutputGetsAFreshNameBesideItsTarget) {
    std::string temp, error;
    auto first = create_temporary_output(path("result.fhv"), &temp, &error);
    ASSERT_TRUE(first) << error;
    std::string temp2;
    // The first output is still open under its name, so the second call for the same target has to
    // pick another.
    auto second = create_temporary_output(path("result.fhv"), &temp2, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_NE(temp, temp2);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(temp.rfind(path("result.fhv.tmp-"), 0), 0u) << temp;
    ASSERT_TRUE(first->write("1", 1));
    ASSERT_TRUE(first->close());
    ASSERT_TRUE(second->close());
    EXPECT_EQ(get(temp), "1");
}

// The lock is a file beside the model that nobody else may open while it is held, and that
// the system removes when it is closed; the model itself stays free for the file steps.
TEST_F(Win32Files, RunLockIsAFileOpenToNobodyElse) {
    const std::string model = path("ship.lod"), lock = path("ship.lck");
    put(model, "version 1");
    bool busy = false;
    std::string error;
    auto held = take_run_lock(model, lock, &busy, &error);
    ASSERT_TRUE(held) << error;
    EXPECT_TRUE(exists(lock));
    // The name differs only in case and leads to the same lock file, so this attempt meets the
    // lock already held.
    EXPECT_FALSE(take_run_lock(model, path("SHIP.LCK"), &busy, &error));
    EXPECT_TRUE(busy) << error;

    put(path("ship.tmp"), "version 2");
    ASSERT_TRUE(replace_keeping_backup(model, path("ship.tmp"), path("ship.bak"), &error)) << error;
    EXPECT_EQ(get(model), "version 2");
    EXPECT_EQ(get(path("ship.bak")), "version 1");

    // Dropping the lock object closes its file, and the name can be locked again at once.
    held.reset();
    EXPECT_FALSE(exists(lock));
    EXPECT_TRUE(take_run_lock(model, lock, &busy, &error)) << error;

    // A model named like its lock file is not opened to nobody else: its run must read it.
    put(path("other.lck"), "model");
    // Model and lock path differ only in case and are one file. The refusal leaves busy false, so
    // a caller can tell it from a lock held by another run.
    EXPECT_FALSE(take_run_lock(path("other.lck"), path("OTHER.lck"), &busy, &error));
    EXPECT_FALSE(busy);
    EXPECT_EQ(get(path("other.lck")), "model");
}

TEST_F(Win32Files, ALockFileFoundInPlaceStaysUnlessEmpty) {
    const std::string model = path("ship.lod");
    put(model, "model");
    put(path("kept.lck"), "the user's own");
    put(path("empty.lck"), "");
    bool busy = false;
    std::string error;
    for (const char* name : {"kept.lck", "empty.lck"}) {
        // The lock lives for one pass of the loop, so both files have been released when they are
        // checked below.
        auto held = take_run_lock(model, path(name), &busy, &error);
        ASSERT_TRUE(held) << name << ": " << error;
        EXPECT_FALSE(take_run_lock(model, path(name), &busy, &error));
        EXPECT_TRUE(busy) << name;
    }
    EXPECT_EQ(get(path("kept.lck")), "the user's own");
    EXPECT_FALSE(exists(path("empty.lck")));
}

TEST_F(Win32Files, FileIdentityTellsFilesAndVersionsApart) {
    put(path("a"), "one");
    const std::optional<FileIdentity> first = file_identity(path("a"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(file_identity(path("A")), first);
    EXPECT_FALSE(file_identity(path("missing")));

    const HANDLE h = CreateFileA(path("a").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The high half counts units of 2^32 steps of 100 ns from 1601. The value set here is 2^56
    // steps, about 228 years, so it lies far before the time of the write above.
    FILETIME earlier{};
    earlier.dwHighDateTime = 0x01000000;
    ASSERT_NE(SetFileTime(h, nullptr, nullptr, &earlier), 0);
    CloseHandle(h);
    const std::optional<FileIdentity> touched = file_identity(path("a"));
    ASSERT_TRUE(touched);
    // Only the last write time was changed: the file is still the same one, yet the identities as
    // a whole differ.
    EXPECT_EQ(touched->file, first->file);
    EXPECT_NE(touched, first);

    put(path("b"), "one");
    std::string error;
    // The new file has the same content and size, so the file part of the identity is what reveals
    // the replacement.
    ASSERT_TRUE(replace_file(path("b"), path("a"), &error)) << error;
    const std::optional<FileIdentity> replaced = file_identity(path("a"));
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->file, first->file);
}

TEST_F(Win32Files, CreateFoldersMakesEveryMissingLevel) {
    std::string error;
    // Both kinds of slash separate levels here, and none of the three folders exists yet.
    ASSERT_TRUE(create_folders(path("x\\y/z"), &error)) << error;
    EXPECT_TRUE(exists(path("x\\y\\z")));
    // Folders that already exist count as success, but a plain file under the wanted name does
    // not.
    EXPECT_TRUE(create_folders(path("x\\y\\z"), &error)) << error;
    put(path("file"), "x");
    EXPECT_FALSE(create_folders(path("file"), &error));
    // RemoveDirectoryA takes only empty folders, so the deepest goes first. TearDown deletes files
    // only and could not clear these.
    RemoveDirectoryA(path("x\\y\\z").c_str());
    RemoveDirectoryA(path("x\\y").c_str());
    RemoveDirectoryA(path("x").c_str());
}

TEST(Win32Settings, ReadsStringValuesUnderTheMachineKey) {
    const std::string key = "Software\\TrivaneTest\\" + std::to_string(GetCurrentProcessId());
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hkey, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const char* name, const std::string& value) {
        // The stored size of a REG_SZ value includes the final null, hence the one extra byte.
        RegSetValueExA(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    };
    // 259 characters are the longest text that fits a MAX_PATH buffer with its null; 400 are well
    // past it.
    const std::string fits(259, 'x');
    const std::string longer(400, 'y');
    set("temp", "C:\\exchange");
    set("fits", fits);
    set("long", longer);

    EXPECT_EQ(read_machine_setting(key, "temp"), "C:\\exchange");
    EXPECT_EQ(read_machine_setting(key, "fits"), fits);
    // Read whole, so that the caller refuses it instead of using a cut path.
    EXPECT_EQ(read_machine_setting(key, "long"), longer);
    // A missing value and a missing key both read as an empty string, so the caller cannot tell
    // them apart.
    EXPECT_EQ(read_machine_setting(key, "missing"), "");
    EXPECT_EQ(read_machine_setting(key + "\\absent", "temp"), "");
    EXPECT_EQ(machine_settings_location(), "HKEY_LOCAL_MACHINE");

    RegCloseKey(hkey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
}

}  // namespace
}  // namespace trivane::platform
