// The completion every spawned task of the service and the tools ends in: what escapes a task is
// said on the console log, at error level, and nothing else is.

#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/console_log.hpp"
#include "http_server/spawn_completion.hpp"
#include "test_support/output_capture.hpp"

namespace kelo::http {
namespace {

namespace asio = boost::asio;
using testing::EndsWith;

asio::awaitable<void> throws_error() {
  throw std::runtime_error("the disk is on fire");
  co_return;
}

asio::awaitable<void> throws_number() {
  throw 42;
  co_return;
}

asio::awaitable<int> ends_with_a_value() { co_return 7; }

asio::awaitable<void> ends_quietly() { co_return; }

// What the console log says while the tasks run to their end.
template <class... Tasks>
std::string logged_while_running(Tasks... tasks) {
  asio::io_context io;
  test::OutputCapture capture;
  (asio::co_spawn(io, std::move(tasks), log_escaped_exception), ...);
  io.run();
  return capture.finish();
}

TEST(SpawnCompletion, LogsWhatEscapesATaskAndNothingElse) {
  // The service's own console log: warnings and errors only, no colours.
  install_console_log(LogFilter::parse("", std::cerr), ConsoleStyle::plain);
  EXPECT_THAT(logged_while_running(throws_error()),
              EndsWith(" error kelo_indexer_ui::http: a task ended with an exception: the disk is on fire\n"));
  EXPECT_THAT(logged_while_running(throws_number()),
              EndsWith(" error kelo_indexer_ui::http: a task ended with an exception of an unknown type\n"));
  EXPECT_EQ(logged_while_running(ends_with_a_value(), ends_quietly()), "");
}

}  // namespace
}  // namespace kelo::http
