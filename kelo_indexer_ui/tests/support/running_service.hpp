#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "test_support/raw_http.hpp"
#include "test_support/service_process.hpp"

namespace kelo::test {

// One service per test, bound to ui.sock in a fresh directory, with `env` added to the test's
// environment.
class RunningService : public testing::Test {
 protected:
  explicit RunningService(std::map<std::string, std::optional<std::string>> env = {}) : env_(std::move(env)) {}

  void SetUp() override {
    process_ = std::make_unique<ServiceProcess>(ProcessOptions{{"--bind", socket_}, env_});
    ASSERT_TRUE(process_->wait_until_accepting(socket_)) << process_->standard_error();
  }

  std::optional<HttpAnswer> get(const std::string& target, const std::string& extra_headers = "") {
    return round_trip(socket_, "GET " + target + " HTTP/1.1\r\nhost: x\r\n" + extra_headers + "\r\n");
  }

  std::map<std::string, std::optional<std::string>> env_;
  TempDir dir_;
  std::string socket_ = dir_.file("ui.sock");
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace kelo::test
