#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support/raw_http.hpp"
#include "test_support/service_process.hpp"

namespace kelo::test {

// One service per test, bound to ui.sock in a fresh directory.
class RunningService : public testing::Test {
 protected:
  void SetUp() override {
    process_ = std::make_unique<ServiceProcess>(ProcessOptions{{"--bind", socket_}});
    ASSERT_TRUE(process_->wait_until_accepting(socket_)) << process_->standard_error();
  }

  std::optional<HttpAnswer> get(const std::string& target, const std::string& extra_headers = "") {
    return round_trip(socket_, "GET " + target + " HTTP/1.1\r\nhost: x\r\n" + extra_headers + "\r\n");
  }

  TempDir dir_;
  std::string socket_ = dir_.file("ui.sock");
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace kelo::test
