// The standard streams of a batch call, written from any of the call's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace trivane {

// Whole lines on the standard error stream, the summary on standard output, and on a terminal
// one progress line for the whole call (files and faces), shown once the call has taken about
// a second. Both streams go through here, so that neither's lines land in the middle of the
// progress line.
class Console {
  public:
    Console(size_t files, bool show_progress);

    void error_lines(const std::vector<std::string>& lines);
    // Text that is whole lines already (another process's standard error).
    void error_text(const std::string& text);
    // A summary that cannot be written (a closed pipe, a full disk) is remembered, and the
    // files go on; the first reason is kept.
    void output(const std::string& text);
    std::string output_error();

    // Faces removed so far of those planned, in one file.
    void progress(size_t file, int64_t faces_done, int64_t faces_total);
    void file_done();
    // Takes the progress line away for good.
    void end();

  private:
    void draw();
    void clear_progress();

    std::mutex mutex_;
    const bool show_progress_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_;
    bool shown_ = false;
    std::vector<std::pair<int64_t, int64_t>> faces_;  // per file: removed, planned
    size_t files_done_ = 0;
    std::string output_error_;
};

}  // namespace trivane
