// Running out of memory is an outcome a run reports, not a crash: allocation failures arrive as
// std::bad_alloc, and work that can tell beforehand that it would not fit refuses with this,
// saying why.
#pragma once

#include <new>
#include <string>
#include <utility>

namespace trivane {

class OutOfMemory : public std::bad_alloc {
  public:
    explicit OutOfMemory(std::string reason) : reason_(std::move(reason)) {}
    const char* what() const noexcept override { return reason_.c_str(); }

  private:
    std::string reason_;
};

}  // namespace trivane
