// Faults injected into the file steps of real runs of the built program, in each kind of run:
// on a model in place (command-line run), on the host's exchange folder (host run), and with
// --output. After every fault the user's model is intact under its own name, or complete under
// the backup name; no partial file ever stands where a model or a result is expected; and the
// exit status and message say what happened.
//
// Faults come from the environment of the child (a file size limit, no power to override
// permissions) or from a preload library (fault_shim.cpp) that kills the process before any
// chosen step, fails a kind of call, fills the disk or splits writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fhv_builder.h"
#include "strict_format.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::ChildConditions;
using testutil::ChildResult;
using testutil::FhvBuilder;
using testutil::lines_of;
using testutil::write_file;

using Bytes = std::vector<uint8_t>;

// The shim splits each write of the result at this size. The size limit case needs a result larger
// than 16384 bytes, so the same result takes at least three writes here and kills fall between
// them.
constexpr size_t kWriteChunk = 8192;  // several writes per result, so kills land inside them

// Builds the same two bumpy sheets on each call, 289 vertices and 512 faces apiece. The tests
// compare whole files byte for byte across separate folders, so nothing here may vary between
// calls.
Bytes model_bytes() {
    FhvBuilder b;
    for (int object = 0; object < 2; ++object) {
        testutil::FhvObject& o = b.add_object(2);  // picked by the host too
        const int n = 16;
        for (int r = 0; r <= n; ++r)
            for (int c = 0; c <= n; ++c)
                o.vertex(static_cast<float>(c), static_cast<float>(r),
                         static_cast<float>(0.4 * std::sin(c + object) * std::cos(0.7 * r)));
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                // Vertices are numbered row by row, n + 1 to a row. With n = 16, the quad at r =
                // 1, c = 2 has v = 19 and becomes the faces (19, 20, 37) and (19, 37, 36).
                const int v = r * (n + 1) + c;
                o.face(v, v + 1, v + n + 2).face(v, v + n + 2, v + n + 1);
            }
        }
    }
    return b.bytes();
}

// These two texts must differ from each other, from the model and from any result, because
// describe() tells files apart by content alone.
const Bytes kEarlierBackup = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'b', 'a', 'c', 'k', 'u', 'p'};
const Bytes kEarlierResult = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'r', 'e', 's', 'u', 'l', 't'};

// Regular files under `dir` (one level of subfolders), by relative name; folders as "<folder>".
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        files[name] = e.is_directory() ? "<folder>" : testutil::slurp(e.path());
    }
    return files;
}

// Turns bytes into the string form that snapshot() uses for contents, so the two can be compared
// directly.
std::string as_text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The kind decides the names of input and result, the arguments, and which states count as nothing
// lost. A new kind needs a branch in RunFolder's constructor, result_path(), run() and
// check_nothing_lost().
enum class Kind { CommandLine, Host, Output };

const char* kind_name(Kind k) {
    return k == Kind::CommandLine ? "command-line run"
           : k == Kind::Host      ? "host run"
                                  : "--output run";
}

// One folder of files for one run, the program's arguments for it, and the files' meaning.
class RunFolder {
  public:
    explicit RunFolder(Kind kind, const std::string& name = "files") : kind_(kind) {
        root_ = testutil::test_temp_dir() / name;
        fs::remove_all(root_);
        dir_ = root_ / "dir";
        fs::create_directories(dir_);
        original_ = model_bytes();
        if (kind == Kind::Host) {
            write_file(dir_ / "fhvout.tmp", original_);
            std::ofstream(root_ / "registry.ini")
                << "[Software\\Brindlemark\\Formhaven\\path]\ntemp = " << dir_.string() << "\n";
        } else {
            write_file(dir_ / "ship.fhv", original_);
        }
        if (kind == Kind::CommandLine) write_file(dir_ / "ship.bak", kEarlierBackup);
        if (kind == Kind::Output) {
            fs::create_directories(dir_ / "out");
            write_file(dir_ / "out" / "result.fhv", kEarlierResult);
        }
    }

    const fs::path& dir() const { return dir_; }
    const Bytes& original() const { return original_; }
    // Where the result lands.
    fs::path result_path() const {
        // In a command-line run this is also the input's name, so before the run has finished the
        // file there holds the model, not a result.
        return kind_ == Kind::CommandLine ? dir_ / "ship.fhv"
               : kind_ == Kind::Host      ? dir_ / "fhvin.lod"
                                          : dir_ / "out" / "result.fhv";
    }
    // The folder the result is written into.
    fs::path output_folder() const { return result_path().parent_path(); }

    ChildResult run(ChildConditions c = {}) const { return testutil::wait_child(start(c)); }
    testutil::StartedChild start(ChildConditions c = {}) const {
        std::vector<std::string> argv = {TRIVANE_EXE, "--batch", "--goal", "50%"};
        if (kind_ == Kind::Output) {
            argv.push_back("--output");
            argv.push_back(result_path().string());
        }
        if (kind_ != Kind::Host) argv.push_back((dir_ / "ship.fhv").string());
        c.env["TRIVANE_REGISTRY_FILE"] = (root_ / "registry.ini").string();
        return testutil::start_child(argv, c, root_ / "streams");
    }
    // Outside the folder of files, for the shim's marker.
    fs::path root() const { return root_; }

    // Names the content of each file for messages: the model, the result, earlier files, or a
    // partial file with its size.
    std::string describe(const std::string& result) const {
        // Builds "name=word " for each file in name order, with a space after the last one too.
        // InjectedFault builds its expected text in the same form, so a change here must be made
        // there as well.
        std::ostringstream s;
        for (const auto& [name, content] : snapshot(dir_)) {
            s << name << "=";
            if (content == as_text(original_)) {
                s << "model";
            } else if (content == result) {
                // The whole content must match, so a result cut short is not called "result" but
                // "other" with its size.
                s << "result";
            } else if (content == as_text(kEarlierBackup)) {
                s << "earlier backup";
            } else if (content == as_text(kEarlierResult)) {
                s << "earlier result";
            } else if (content == "<folder>") {
                s << "folder";
            } else {
                s << "other(" << content.size() << " B)";
            }
            s << " ";
        }
        return s.str();
    }

    // Empty when the files are in a state that loses nothing (see the file comment); otherwise
    // what is wrong.
    std::string check_nothing_lost(const std::string& result) const {
        // Reports the first problem found: first any file with a name this kind of run should not
        // leave, then the contents under the names that matter.
        const auto files = snapshot(dir_);
        const std::string model = as_text(original_);
        // Gives null for a file that is not there, which keeps a missing file apart from an empty
        // one. The pointers lead into `files` and hold as long as it does.
        auto get = [&](const std::string& name) -> const std::string* {
            const auto it = files.find(name);
            return it == files.end() ? nullptr : &it->second;
        };
        for (const auto& [name, content] : files) {
            // Temporary files are accepted by name whatever they contain, since a killed run may
            // leave half a result there. Host and --output runs add a varying ending to the
            // temporary name, hence the prefix match; the command-line run uses plain ship.tmp.
            const bool known =
                kind_ == Kind::CommandLine ? name == "ship.fhv" || name == "ship.bak" ||
                                                 name == "ship.tmp" || name.starts_with("ship.bak/")
                : kind_ == Kind::Host
                    ? name == "fhvout.tmp" || name == "fhvin.lod" ||
                          name.starts_with("fhvin.lod.tmp-")
                    : name == "ship.fhv" || name == "out" || name == "out/result.fhv" ||
                          name.starts_with("out/result.fhv.tmp-");
            if (!known) return "unexpected file " + name;
        }
        switch (kind_) {
            case Kind::CommandLine: {
                const std::string* in = get("ship.fhv");
                const std::string* bak = get("ship.bak");
                // Three states are allowed. With ship.fhv missing or already the result, ship.bak
                // must hold the complete model. With the model still in place, ship.bak may be
                // missing, since the earlier backup is deleted before the new one is made.
                if (in == nullptr) {
                    if (bak == nullptr || *bak != model) return "the model is under neither name";
                } else if (*in == result) {
                    if (bak == nullptr || *bak != model) return "result in place, but no backup";
                } else if (*in != model) {
                    return "ship.fhv holds neither the model nor the result";
                } else if (bak != nullptr && *bak != model && *bak != as_text(kEarlierBackup) &&
                           *bak != "<folder>") {
                    return "ship.bak holds something else";
                }
                return {};
            }
            case Kind::Host: {
                const std::string* in = get("fhvout.tmp");
                const std::string* out = get("fhvin.lod");
                // A result may stand beside the export, because the export is deleted last. The
                // export may be missing only when the complete result is there.
                if (out != nullptr && *out != result) return "fhvin.lod is not the complete result";
                if (in == nullptr && out == nullptr) return "the export is gone and no result";
                if (in != nullptr && *in != model) return "fhvout.tmp changed";
                return {};
            }
            case Kind::Output: {
                const std::string* in = get("ship.fhv");
                const std::string* out = get("out/result.fhv");
                // With --output the input is never to be touched, so it must be present and equal
                // to the model after any fault.
                if (in == nullptr || *in != model) return "the input changed";
                if (out != nullptr && *out != result && *out != as_text(kEarlierResult))
                    return "out/result.fhv is neither the result nor what it held before";
                return {};
            }
        }
        return {};
    }

  private:
    Kind kind_;
    fs::path root_, dir_;
    // Kept in memory because a command-line run replaces the file itself, and the checks still
    // need the model to compare with.
    Bytes original_;
};

// Conditions for a child that runs with the shim loaded. `env` carries the TRIVANE_FAULT_
// settings, which the shim reads once as it is loaded.
ChildConditions with_shim(std::map<std::string, std::string> env) {
    ChildConditions c;
    c.env = std::move(env);
    c.env["LD_PRELOAD"] = TRIVANE_FAULT_SHIM;
    // Under the address sanitizer its runtime must come first, unless told otherwise.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Keeps the options already set and adds one after a colon: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". With the variable unset or empty, the added
    // option stands alone without a leading colon.
    c.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                            (asan != nullptr && *asan != '\0' ? ":" : "") +
                            "verify_asan_link_order=0";
    return c;
}

// The complete result of an undisturbed run of this kind.
std::string clean_result(Kind kind) {
    RunFolder f(kind, "reference");
    const ChildResult r = f.run();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string result = testutil::slurp(f.result_path());
    const Bytes bytes(result.begin(), result.end());
    EXPECT_EQ(hardening::check_strict_format(bytes), "");
    return result;
}

// The file steps of an undisturbed run of this kind, as the shim logs them, with writes split
// so that a step can land inside them.
std::vector<std::string> file_steps(Kind kind, const std::string& result) {
    const fs::path log = testutil::test_temp_dir() / "steps.log";
    RunFolder f(kind);
    fs::remove(log);
    const ChildResult r =
        f.run(with_shim({{"TRIVANE_FAULT_LOG", log.string()},
                         {"TRIVANE_FAULT_WRITE_CHUNK", std::to_string(kWriteChunk)}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::slurp(f.result_path()), result) << "short writes changed it";
    return lines_of(testutil::slurp(log));
}

std::string kind_test_name(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::CommandLine ? "CommandLine"
           : info.param == Kind::Host      ? "Host"
                                           : "Output";
}

class KillAtEveryStep : public ::testing::TestWithParam<Kind> {};

// The process is killed before each step from opening the output to the last rename or delete
// in turn; then an undisturbed run on what is left must succeed.
TEST_P(KillAtEveryStep, LosesNothingAndTheNextRunSucceeds) {
    const Kind kind = GetParam();
    const std::string result = clean_result(kind);
    const std::vector<std::string> steps = file_steps(kind, result);
    // Opening, at least two writes, flushing, closing; last the rename into place, or in a host
    // run the deletion of the export.
    ASSERT_GE(steps.size(), 6u);
    EXPECT_NE(steps.back().find(kind == Kind::Host ? " unlink " : " rename "), std::string::npos)
        << steps.back();

    for (size_t k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE("killed before step " + steps[k - 1]);
        RunFolder f(kind);
        const ChildResult r =
            f.run(with_shim({{"TRIVANE_FAULT_KILL_AT", std::to_string(k)},
                             {"TRIVANE_FAULT_WRITE_CHUNK", std::to_string(kWriteChunk)}}));
        EXPECT_EQ(r.signal, SIGKILL) << r.err;
        const std::string state = f.describe(result);
        std::cout << kind_name(kind) << " | killed before " << steps[k - 1] << " | " << state
                  << "\n";
        EXPECT_EQ(f.check_nothing_lost(result), "") << state;

        // What the next run finds there, it handles. A result cut short under the model's ".tmp"
        // name (only a kill that no program can catch leaves one) cannot be told from a file
        // of the user's: the next run names it and changes nothing, and once it is moved
        // away a run succeeds.
        const bool export_left = kind != Kind::Host || fs::exists(f.dir() / "fhvout.tmp");
        if (!export_left) continue;
        if (kind == Kind::CommandLine && fs::exists(f.dir() / "ship.tmp")) {
            const std::string left = f.describe(result);
            const ChildResult refused = f.run();
            EXPECT_EQ(refused.status, 4) << refused.err;
            EXPECT_NE(refused.err.find("ship.tmp already exists"), std::string::npos)
                << refused.err;
            EXPECT_EQ(f.describe(result), left);
            fs::remove(f.dir() / "ship.tmp");
        }
        const std::string before = testutil::slurp(f.result_path());
        const ChildResult again = f.run();
        EXPECT_EQ(again.status, 0) << again.err;
        const std::string after = testutil::slurp(f.result_path());
        EXPECT_EQ(hardening::check_strict_format(Bytes(after.begin(), after.end())), "");
        if (kind == Kind::CommandLine) {
            EXPECT_EQ(testutil::slurp(f.dir() / "ship.bak"), before);
            EXPECT_FALSE(fs::exists(f.dir() / "ship.tmp"));
        }
        if (kind == Kind::Host) {
            EXPECT_FALSE(fs::exists(f.dir() / "fhvout.tmp"));
        }
    }
}

// The names of the partial results a run may leave: the model's ".tmp" name, or a fresh
// temporary name beside the target.
std::vector<std::string> temporaries_left(const RunFolder& f) {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(f.dir())) {
        const std::string name = e.path().filename().string();
        if (name == "ship.tmp" || name.find(".tmp-") != std::string::npos) left.push_back(name);
    }
    return left;
}

class InterruptAtEveryStep : public ::testing::TestWithParam<Kind> {};

// An interrupt (kill -INT) or a termination (kill -TERM) that reaches the program just before
// each of its file steps in turn removes the partial result, leaves the model, its backup and
// the export as they are, and ends the run with 128 plus the signal.
TEST_P(InterruptAtEveryStep, RemovesThePartialResultAndLosesNothing) {
    const Kind kind = GetParam();
    const std::string result = clean_result(kind);
    const size_t step_count = file_steps(kind, result).size();
    ASSERT_GE(step_count, 6u);
    for (size_t k = 1; k <= step_count; ++k) {
        const int signal = k % 2 == 1 ? SIGINT : SIGTERM;
        SCOPED_TRACE("signal " + std::to_string(signal) + " before step " + std::to_string(k));
        RunFolder f(kind);
        const fs::path marker = f.root() / "paused";
        const testutil::StartedChild child =
            f.start(with_shim({{"TRIVANE_FAULT_PAUSE_AT", std::to_string(k)},
                               {"TRIVANE_FAULT_PAUSED", marker.string()},
                               {"TRIVANE_FAULT_WRITE_CHUNK", std::to_string(kWriteChunk)}}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(fs::exists(marker));
        ::kill(child.pid, signal);
        const ChildResult r = testutil::wait_child(child);
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(temporaries_left(f), std::vector<std::string>{}) << f.describe(result);
        EXPECT_EQ(f.check_nothing_lost(result), "") << f.describe(result);
        if (kind == Kind::Host) {
            EXPECT_TRUE(fs::exists(f.dir() / "fhvout.tmp"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptAtEveryStep,
                         ::testing::Values(Kind::CommandLine, Kind::Host, Kind::Output),
                         kind_test_name);

INSTANTIATE_TEST_SUITE_P(Runs, KillAtEveryStep,
                         ::testing::Values(Kind::CommandLine, Kind::Host, Kind::Output),
                         kind_test_name);

// A fault that makes the run fail or take another way, and what must come of it.
struct Fault {
    const char* what;
    Kind kind;
    // Called on the finished folder just before the child starts, so it can change what the
    // constructor set up.
    std::function<void(const RunFolder&)> prepare;  // may be empty
    // A function, so the conditions are made when the case runs and not when the table is built.
    std::function<ChildConditions()> conditions;
    int status;
    // Each part must occur somewhere in the output, in any order. An empty list checks nothing.
    std::vector<const char*> message;  // parts of the one line on standard error
    // The files afterwards, with "result" for the complete result: an exact expectation.
    std::map<std::string, std::string> files;
};

std::vector<Fault> faults() {
    const auto none = [] { return ChildConditions{}; };
    const auto read_only = [] {
        ChildConditions c;
        c.without_permission_override = true;
        return c;
    };
    const auto size_limit = [] {
        ChildConditions c;
        c.file_size_limit = 16 * 1024;  // the result is larger
        return c;
    };
    const auto shim = [](std::map<std::string, std::string> env) {
        return [env] { return with_shim(env); };
    };
    const auto lock_folder = [](const RunFolder& f) {
        fs::permissions(f.output_folder(), fs::perms::owner_read | fs::perms::owner_exec);
    };
    const auto backup_folder = [](const RunFolder& f) {
        fs::remove(f.dir() / "ship.bak");
        fs::create_directory(f.dir() / "ship.bak");
        write_file(f.dir() / "ship.bak" / "kept", {1});
    };
    using M = std::map<std::string, std::string>;
    const M cl_unchanged = {{"ship.fhv", "model"}, {"ship.bak", "earlier backup"}};
    const M host_unchanged = {{"fhvout.tmp", "model"}};
    const M out_unchanged = {
        {"ship.fhv", "model"}, {"out", "folder"}, {"out/result.fhv", "earlier result"}};

    return {
        {"output folder not writable",
         Kind::CommandLine,
         lock_folder,
         read_only,
         4,
         {"Can't write modelfile!!", "ship.tmp", "Permission denied"},
         cl_unchanged},
        {"output folder not writable",
         Kind::Host,
         lock_folder,
         read_only,
         4,
         {"Can't write modelfile!!", "fhvin.lod", "Permission denied"},
         host_unchanged},
        {"output folder not writable",
         Kind::Output,
         lock_folder,
         read_only,
         4,
         {"Can't write modelfile!!", "result.fhv", "Permission denied"},
         out_unchanged},
        {"file size limit reached mid-write",
         Kind::CommandLine,
         nullptr,
         size_limit,
         4,
         {"Can't write modelfile!!", "ship.tmp", "File too large"},
         cl_unchanged},
        {"file size limit reached mid-write",
         Kind::Host,
         nullptr,
         size_limit,
         4,
         {"Can't write modelfile!!", "fhvin.lod", "File too large"},
         host_unchanged},
        {"file size limit reached mid-write",
         Kind::Output,
         nullptr,
         size_limit,
         4,
         {"Can't write modelfile!!", "result.fhv", "File too large"},
         out_unchanged},
        {"disk full mid-write",
         Kind::CommandLine,
         nullptr,
         shim({{"TRIVANE_FAULT_DISK_BYTES", "10000"}}),
         4,
         {"Can't write modelfile!!", "ship.tmp", "No space left on device"},
         cl_unchanged},
        {"disk full mid-write",
         Kind::Host,
         nullptr,
         shim({{"TRIVANE_FAULT_DISK_BYTES", "10000"}}),
         4,
         {"Can't write modelfile!!", "fhvin.lod", "No space left on device"},
         host_unchanged},
        {"disk full mid-write",
         Kind::Output,
         nullptr,
         shim({{"TRIVANE_FAULT_DISK_BYTES", "10000"}}),
         4,
         {"Can't write modelfile!!", "No space left on device"},
         out_unchanged},
        {"flush to disk fails",
         Kind::CommandLine,
         nullptr,
         shim({{"TRIVANE_FAULT_FAIL", "fsync:1:EIO"}}),
         4,
         {"Can't write modelfile!!", "ship.tmp", "Input/output error"},
         cl_unchanged},
        {"flush to disk fails",
         Kind::Host,
         nullptr,
         shim({{"TRIVANE_FAULT_FAIL", "fsync:1:EIO"}}),
         4,
         {"Can't write modelfile!!", "fhvin.lod", "Input/output error"},
         host_unchanged},
        {"backup name taken by a folder",
         Kind::CommandLine,
         backup_folder,
         none,
         4,
         {"Can't write modelfile!!", "ship.bak", "the model is unchanged", "ship.tmp"},
         {{"ship.fhv", "model"},
          {"ship.bak", "folder"},
          {"ship.bak/kept", "other(1 B)"},
          {"ship.tmp", "result"}}},
        {"earlier backup cannot be deleted",
         Kind::CommandLine,
         nullptr,
         shim({{"TRIVANE_FAULT_FAIL", "unlink:1:EACCES"}}),
         4,
         {"Can't write modelfile!!", "ship.bak", "Permission denied", "the model is unchanged"},
         {{"ship.fhv", "model"}, {"ship.bak", "earlier backup"}, {"ship.tmp", "result"}}},
        {"file system without hard links",
         Kind::CommandLine,
         nullptr,
         shim({{"TRIVANE_FAULT_FAIL", "link:1:EPERM"}}),
         0,
         {},
         {{"ship.fhv", "result"}, {"ship.bak", "model"}}},
        {"last rename fails",
         Kind::CommandLine,
         nullptr,
         shim({{"TRIVANE_FAULT_FAIL", "rename:1:EIO"}}),
         4,
         {"Can't write modelfile!!", "Input/output error", "the model is unchanged"},
         {{"ship.fhv", "model"}, {"ship.bak", "model"}, {"ship.tmp", "result"}}},
        {"no hard links and the last rename fails",
         Kind::CommandLine,
         nullptr,
         shim({{"TRIVANE_FAULT_FAIL", "link:1:EPERM,rename:1:EIO"}}),
         4,
         {"Can't write modelfile!!", "Input/output error", "the model is unchanged"},
         {{"ship.fhv", "model"}, {"ship.tmp", "result"}}},
        {"export cannot be deleted",
         Kind::Host,
         nullptr,
         shim({{"TRIVANE_FAULT_FAIL", "unlink:1:EACCES"}}),
         0,
         {},
         {{"fhvout.tmp", "model"}, {"fhvin.lod", "result"}}},
        {"short writes",
         Kind::Output,
         nullptr,
         shim({{"TRIVANE_FAULT_WRITE_CHUNK", "1000"}}),
         0,
         {},
         {{"ship.fhv", "model"}, {"out", "folder"}, {"out/result.fhv", "result"}}},
    };
}

TEST(InjectedFault, EndsAsItShould) {
    const bool permissions_bind = testutil::can_drop_permission_override();
    std::map<Kind, std::string> results;
    for (Kind k : {Kind::CommandLine, Kind::Host, Kind::Output}) results[k] = clean_result(k);

    const std::vector<Fault> list = faults();
    for (const Fault& fault : list) {
        SCOPED_TRACE(std::string(kind_name(fault.kind)) + ": " + fault.what);
        const ChildConditions conditions = fault.conditions();
        if (conditions.without_permission_override && !permissions_bind) {
            std::cout << "skipped: cannot deny a child the superuser's power over permissions\n";
            continue;
        }
        RunFolder f(fault.kind);
        if (fault.prepare) fault.prepare(f);
        const ChildResult r = f.run(conditions);
        // Put permissions back, so the folder can be inspected and removed.
        fs::permissions(f.output_folder(), fs::perms::owner_all);
        const std::string state = f.describe(results[fault.kind]);
        std::cout << kind_name(fault.kind) << " | " << fault.what << " | " << state << "| status "
                  << r.status << " | " << r.err;

        EXPECT_EQ(r.status, fault.status) << r.err;
        if (fault.status != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        for (const char* part : fault.message)
            EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        std::string expected;
        for (const auto& [name, content] : fault.files) expected += name + "=" + content + " ";
        EXPECT_EQ(state, expected);
        EXPECT_EQ(f.check_nothing_lost(results[fault.kind]), "");
    }
}

// Running out of memory is a clear error with its own status, and the model stays as it was.
// (The address sanitizer reserves terabytes of address space up front, so instrumented builds
// cannot run under an address-space limit.)
#if !defined(__SANITIZE_ADDRESS__)

// A bumpy grid of n x n quads in one object.
Bytes grid_model(int n) {
    // Makes (n + 1) * (n + 1) vertices and 2 * n * n faces: 14641 and 28800 for n = 120, 251001
    // and 500000 for n = 500.
    FhvBuilder b;
    testutil::FhvObject& o = b.add_object(2);
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
            o.vertex(static_cast<float>(c), static_cast<float>(r),
                     static_cast<float>(0.3 * std::sin(0.3 * c) * std::cos(0.2 * r)));
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const int v = r * (n + 1) + c;
            o.face(v, v + 1, v + n + 2).face(v, v + n + 2, v + n + 1);
        }
    }
    return b.bytes();
}

TEST(OutOfMemory, AToleranceThatPairsEveryVertexIsRefusedAtOnce) {
    const fs::path dir = testutil::test_temp_dir() / "work";
    fs::create_directories(dir);
    const Bytes model = grid_model(120);  // 14641 vertices: a tolerance of 1000 pairs all
    write_file(dir / "ship.fhv", model);
    ChildConditions c;
    c.address_space_limit = rlim_t{1} << 30;
    const auto start = std::chrono::steady_clock::now();
    const ChildResult r =
        testutil::run_child({TRIVANE_EXE, "--batch", "--goal", "99%", "--pair-tolerance", "1000",
                             (dir / "ship.fhv").string()},
                            c, testutil::test_temp_dir() / "streams");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("Out of memory!!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pair selection tolerance of 1000 would make more than"),
              std::string::npos)
        << r.err;
    EXPECT_LT(seconds, 30.0);  // counted and refused, not tried until memory runs out
    EXPECT_EQ(snapshot(dir), (std::map<std::string, std::string>{{"ship.fhv", as_text(model)}}));
}

TEST(OutOfMemory, AnAllocationThatFailsEndsTheRunWithStatus5AndChangesNothing) {
    const fs::path dir = testutil::test_temp_dir() / "work";
    fs::create_directories(dir);
    const Bytes model = grid_model(500);  // half a million faces, far more than the limit holds
    write_file(dir / "ship.fhv", model);
    write_file(dir / "ship.bak", kEarlierBackup);
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        ChildConditions c;
        c.address_space_limit = rlim_t{200} << 20;
        const ChildResult r = testutil::run_child(
            {TRIVANE_EXE, "--batch", "--goal", "90%", "--jobs", jobs, (dir / "ship.fhv").string()},
            c, testutil::test_temp_dir() / "streams");
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.err.find("Out of memory!! while "), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir),
                  (std::map<std::string, std::string>{{"ship.fhv", as_text(model)},
                                                      {"ship.bak", as_text(kEarlierBackup)}}));
    }
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = testutil::slurp(e.path() / "stat");
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == pid) found.push_back(std::stoi(name));
    }
    return found;
}

// A file that ran out of memory beside the other threads goes again alone in a fresh process
// of the program. An interrupt of the call reaches that process too: it removes its partial
// result, and the call ends only after it, with nothing of the run left.
TEST(OutOfMemory, AnInterruptReachesTheFileRunAgainAlone) {
    const fs::path model = fs::path(TRIVANE_SHARED_DIR) / "models" / "armadillo.fhv";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is not available";
    const fs::path dir = testutil::test_temp_dir() / "work";
    fs::create_directories(dir);
    fs::copy_file(model, dir / "ship.fhv");
    const std::string original = testutil::slurp(model);
    const fs::path marker = testutil::test_temp_dir() / "paused";
    // The run alone pauses before its second file step, the first write of ship.tmp.
    ChildConditions c =
        with_shim({{"TRIVANE_FAULT_PAUSE_AT", "2"}, {"TRIVANE_FAULT_PAUSED", marker.string()}});
    c.address_space_limit = rlim_t{170} << 20;
    const testutil::StartedChild call = testutil::start_child(
        {TRIVANE_EXE, "--batch", "--goal", "99%", "--jobs", "15", (dir / "ship.fhv").string()}, c,
        testutil::test_temp_dir() / "streams");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(marker));
    const std::vector<pid_t> alone = children_of(call.pid);
    if (alone.empty()) {
        // The first try fitted after all (another machine's layout): it paused itself.
        ::kill(call.pid, SIGTERM);
        testutil::wait_child(call);
        GTEST_SKIP() << "the file did not run out of memory beside the other threads here";
    }
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "ship.tmp"));
    ::kill(call.pid, SIGTERM);
    const ChildResult r = testutil::wait_child(call);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_NE(::kill(alone[0], 0), 0) << "the run alone outlived the call";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"ship.fhv"});
    // Compared whole, since a failure's diff of two models would take all memory.
    EXPECT_TRUE(testutil::slurp(dir / "ship.fhv") == original);
}

#endif

}  // namespace
}  // namespace trivane
