#pragma once

#include <cstdio>
#include <string>

namespace kelo::test {

// Sends everything written to file descriptors 1 and 2 into a temporary file until finish().
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Puts standard output and standard error back and returns what was written to either.
  std::string finish();

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace kelo::test
