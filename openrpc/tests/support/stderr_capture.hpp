#pragma once

#include <cstdio>
#include <string>

namespace kelo::rpc::testing {

// Redirects file descriptor 2 into a temporary file until finish().
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and returns what was written meanwhile.
  std::string finish();

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace kelo::rpc::testing
