/*
 * Checks how default_path picks the socket path from KELO_PROC_SOCKET, KELO_SOCKET_DIR and HOME,
 * in that order, with /tmp as the last resort. The table test passes its own lookup function, so
 * its cases do not depend on the machine's environment. The second test calls the overload without
 * arguments and changes the real process environment between calls.
 */
#include "kelo_proc_sdk/socket.hpp"
#include "kelo_proc_sdk/socket_rule.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/scoped_env.hpp"

namespace kelo::proc {
namespace {

struct PathCase {
  const char* name;
  // A name missing from the map is an unset variable; a name mapped to "" is set but empty, and
  // the two give different paths.
  std::map<std::string, std::string> env;
  std::string expected;
};

TEST(DefaultPath, FollowsEnvironmentPrecedence) {
  // The byte 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that is cut off here;
  // both kinds of damage must make the variable count as unset.
  const std::string not_utf8 = "/run/\xff";
  const std::string truncated = "/run/\xc3";
  // An empty value still wins over later variables: an empty KELO_SOCKET_DIR yields the relative
  // "kelo_proc/rpc.sock" even with HOME set, and an empty KELO_PROC_SOCKET yields "".
  const std::vector<PathCase> cases = {
      {"only HOME", {{"HOME", "/home/op"}}, "/home/op/kelo/var/sockets/kelo_proc/rpc.sock"},
      {"nothing set", {}, "/tmp/kelo/var/sockets/kelo_proc/rpc.sock"},
      {"socket dir wins over HOME",
       {{"KELO_SOCKET_DIR", "/run/sock"}, {"HOME", "/home/op"}},
       "/run/sock/kelo_proc/rpc.sock"},
      {"socket dir with trailing slash", {{"KELO_SOCKET_DIR", "/run/sock/"}}, "/run/sock/kelo_proc/rpc.sock"},
      {"socket dir empty", {{"KELO_SOCKET_DIR", ""}, {"HOME", "/home/op"}}, "kelo_proc/rpc.sock"},
      {"socket dir relative", {{"KELO_SOCKET_DIR", "run/s"}}, "run/s/kelo_proc/rpc.sock"},
      {"proc socket wins over everything",
       {{"KELO_PROC_SOCKET", "/x/pm.sock"}, {"KELO_SOCKET_DIR", "/run/sock"}, {"HOME", "/h"}},
       "/x/pm.sock"},
      {"proc socket empty", {{"KELO_PROC_SOCKET", ""}, {"KELO_SOCKET_DIR", "/run/sock"}}, ""},
      {"proc socket untrimmed", {{"KELO_PROC_SOCKET", " /a b/ "}}, " /a b/ "},
      {"proc socket not UTF-8",
       {{"KELO_PROC_SOCKET", not_utf8}, {"KELO_SOCKET_DIR", "/run/sock"}},
       "/run/sock/kelo_proc/rpc.sock"},
      {"socket dir not UTF-8",
       {{"KELO_SOCKET_DIR", truncated}, {"HOME", "/home/op"}},
       "/home/op/kelo/var/sockets/kelo_proc/rpc.sock"},
      {"HOME not UTF-8", {{"HOME", not_utf8}}, "/tmp/kelo/var/sockets/kelo_proc/rpc.sock"},
      {"HOME empty", {{"HOME", ""}}, "kelo/var/sockets/kelo_proc/rpc.sock"},
      {"HOME is the root", {{"HOME", "/"}}, "/kelo/var/sockets/kelo_proc/rpc.sock"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lookup = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      // Must be nullopt and not an empty string, or the fallback to the next variable would never
      // be reached.
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(default_path(lookup), c.expected);
  }
}

TEST(DefaultPath, ReadsProcessEnvironmentOnEveryCall) {
  // All three variables are set up front, so values inherited from the machine cannot decide the
  // outcome.
  test::ScopedEnv proc_socket("KELO_PROC_SOCKET", "/a/pm.sock");
  test::ScopedEnv socket_dir("KELO_SOCKET_DIR", "/run/sock");
  test::ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(default_path(), "/a/pm.sock");

  // A path cached by the first call would still be /a/pm.sock here.
  proc_socket.set("/b/pm.sock");
  EXPECT_EQ(default_path(), "/b/pm.sock");

  // Clearing the variables one by one uncovers the next source in line.
  proc_socket.set(std::nullopt);
  EXPECT_EQ(default_path(), "/run/sock/kelo_proc/rpc.sock");

  socket_dir.set(std::nullopt);
  EXPECT_EQ(default_path(), "/home/op/kelo/var/sockets/kelo_proc/rpc.sock");
}

}  // namespace
}  // namespace kelo::proc
