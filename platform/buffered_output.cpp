// The shared part of the output file.
#include "buffered_output.h"

#include <utility>

namespace trivane::platform {

BufferedOutputFile::BufferedOutputFile(std::string path) : path_(std::move(path)) {
    buffer_.reserve(kBufferSize);
}

bool BufferedOutputFile::write(const void* data, size_t size) {
    if (failed_) return false;
    if (closed_) return fail("cannot write " + path_ + ": the file is closed");
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (buffer_.size() + size > kBufferSize) {
        if (!flush()) return false;
        if (size >= kBufferSize) {
            std::string failure;
            return write_all(bytes, size, &failure) || fail(failure);
        }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool BufferedOutputFile::close() {
    if (failed_) return false;
    if (closed_) return fail("cannot write " + path_ + ": the file is closed");
    const bool flushed = flush();
    closed_ = true;
    std::string failure;
    if (!finish(flushed, &failure) && flushed) return fail(failure);
    return flushed;
}

bool BufferedOutputFile::flush() {
    std::string failure;
    const bool ok = write_all(buffer_.data(), buffer_.size(), &failure);
    buffer_.clear();
    return ok || fail(failure);
}

bool BufferedOutputFile::fail(const std::string& failure) {
    failed_ = true;
    if (error_.empty()) error_ = failure;
    return false;
}

}  // namespace trivane::platform
