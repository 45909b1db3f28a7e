#include "support/stderr_capture.hpp"

#include <unistd.h>

namespace kelo::rpc::testing {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  file_ = std::tmpfile();
  saved_ = dup(2);
  if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), 2);
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
  if (saved_ < 0) return {};
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  saved_ = -1;
  std::string text;
  if (file_ != nullptr) {
    std::rewind(file_);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, n);
    std::fclose(file_);
    file_ = nullptr;
  }
  return text;
}

}  // namespace kelo::rpc::testing
