#include <stdlib.h>

#include <gtest/gtest.h>

#include "http_server/inherited_listener.hpp"
#include "test_support/scoped_env.hpp"

namespace kelo::http {
namespace {

TEST(InheritedListener, TakesTheVariablesOutOfTheEnvironment) {
  // What the process was started with is kept; a child started later inherits none of it.
  test::ScopedEnv pid("LISTEN_PID", "4242");
  test::ScopedEnv fds("LISTEN_FDS", "1");
  test::ScopedEnv names("LISTEN_FDNAMES", "kelo_indexer_ui.socket");
  const ListenEnvironment taken = take_listen_environment();
  EXPECT_EQ(taken.pid, "4242");
  EXPECT_EQ(taken.fds, "1");
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) EXPECT_EQ(getenv(name), nullptr) << name;
}

}  // namespace
}  // namespace kelo::http
