// The batch call's console: lines, summary and the progress line.
#include "console.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace trivane {

Console::Console(size_t files, bool show_progress)
    : show_progress_(show_progress), faces_(files, {0, 0}) {}

void Console::error_lines(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    clear_progress();
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

void Console::error_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    clear_progress();
    std::fputs(text.c_str(), stderr);
}

void Console::output(const std::string& text) {
    std::lock_guard lock(mutex_);
    clear_progress();
    if ((std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) && output_error_.empty())
        output_error_ = std::strerror(errno);
}

std::string Console::output_error() {
    std::lock_guard lock(mutex_);
    return output_error_;
}

void Console::progress(size_t file, int64_t faces_done, int64_t faces_total) {
    std::lock_guard lock(mutex_);
    faces_[file] = {faces_done, faces_total};
    if (show_progress_) draw();
}

void Console::file_done() {
    std::lock_guard lock(mutex_);
    ++files_done_;
    if (show_progress_ && faces_.size() > 1) draw();
}

void Console::end() {
    std::lock_guard lock(mutex_);
    clear_progress();
}

void Console::draw() {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    int64_t done = 0, total = 0;
    for (const auto& [d, t] : faces_) {
        done += d;
        total += t;
    }
    if (now - start_ < 1s || (faces_.size() == 1 && total <= 0)) return;
    if (shown_ && now - last_ < 100ms) return;
    last_ = now;
    shown_ = true;
    if (faces_.size() == 1) {
        int64_t percent = done * 100 / total;
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        std::fprintf(stderr, "\rtrivane: simplifying %3" PRId64 "%%", percent);
    } else {
        // The faces of the files begun: later files add theirs once they are read.
        std::fprintf(stderr,
                     "\rtrivane: %zu of %zu files done, %" PRId64 " of %" PRId64
                     " faces removed\033[K",
                     files_done_, faces_.size(), done, total);
    }
    std::fflush(stderr);
}

void Console::clear_progress() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
}

}  // namespace trivane
