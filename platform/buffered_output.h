// The part of an output file that every system shares: the buffer, and the rules for failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace trivane::platform {

// Writes gather in a buffer and reach the system in large pieces. The first failure is kept:
// from then on every call fails with it, and so does a write after close().
class BufferedOutputFile : public OutputFile {
  public:
    explicit BufferedOutputFile(std::string path);

    bool write(const void* data, size_t size) final;
    bool close() final;
    std::string error() const final { return error_; }

  protected:
    const std::string& path() const { return path_; }

    // The system's part. Each returns false with what failed in `*failure` (a whole message,
    // "cannot write PATH: reason").
    // Writes all of [data, data + size), however many calls that takes.
    virtual bool write_all(const uint8_t* data, size_t size, std::string* failure) = 0;
    // Closes the file, called once; a `complete` file is brought to stable storage and given
    // the permissions it keeps first.
    virtual bool finish(bool complete, std::string* failure) = 0;

  private:
    static constexpr size_t kBufferSize = 1 << 16;

    bool flush();
    bool fail(const std::string& failure);

    std::string path_;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
    bool closed_ = false;
    std::string error_;
};

}  // namespace trivane::platform
