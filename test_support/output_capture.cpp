#include "test_support/output_capture.hpp"

#include <unistd.h>

#include <stdexcept>

namespace kelo::test {

OutputCapture::OutputCapture() {
  file_ = std::tmpfile();
  if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
  std::fflush(stdout);
  std::fflush(stderr);
  saved_out_ = dup(1);
  saved_err_ = dup(2);
  dup2(fileno(file_), 1);
  dup2(fileno(file_), 2);
}

OutputCapture::~OutputCapture() {
  if (file_ != nullptr) finish();
}

std::string OutputCapture::finish() {
  if (file_ == nullptr) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  std::string text;
  std::rewind(file_);
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, got);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

}  // namespace kelo::test
