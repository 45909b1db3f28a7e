/*
 * Tests how the settings are worked out from the environment and the command line.
 * default_ui_socket() gets its environment through a lookup function, so its cases touch no real
 * variable, while the parse_command_line() cases set the real ones through ScopedEnv before the
 * call. In the two command-line tables the variant `expected` picks the path through the test
 * body: an int is an exit status, the other alternative is the parsed value. Refused input must
 * print the usage on the error stream, and accepted input must print nothing on either stream.
 */
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelo_indexer_ui/cli.hpp"
#include "kelo_indexer_ui/fatal_error.hpp"
#include "test_support/scoped_env.hpp"

namespace kelo::ui {
namespace {

// One environment and the socket path it must give. A name missing from `env` is unset, which
// differs from a name mapped to "": an unset KELO_SOCKET_DIR leads on to HOME, an empty one is
// used as the directory.
struct SocketPathCase {
  std::map<std::string, std::string> env;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it a failure would show the case as raw bytes.
void PrintTo(const SocketPathCase& c, std::ostream* out) { *out << c.expected; }

class DefaultUiSocket : public testing::TestWithParam<SocketPathCase> {};

TEST_P(DefaultUiSocket, FollowsTheDirectoryConvention) {
  const auto& c = GetParam();
  std::set<std::string> read;
  // Answers from the case's map and notes each name asked for, so that the test can also check
  // what was not read.
  const auto lookup = [&](const char* name) -> std::optional<std::string> {
    read.insert(name);
    auto it = c.env.find(name);
    return it == c.env.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_EQ(default_ui_socket(lookup), c.expected);
  // HOME is only a fallback: a usable KELO_SOCKET_DIR means it is never read.
  if (c.env.contains("KELO_SOCKET_DIR") && c.env.at("KELO_SOCKET_DIR") != "\xff") {
    // An empty KELO_SOCKET_DIR is usable and gets here too; only the "\xff" case, which is not
    // valid UTF-8, may go on to HOME.
    EXPECT_FALSE(read.contains("HOME"));
  }
}

// The parts are joined as paths, not normalized. An empty KELO_SOCKET_DIR gives the relative
// "kelo_indexer/ui.sock" with no leading slash, "/run/s/" gets no second slash, but "/home/op/"
// keeps its own slash before "/kelo" and so ends up with two.
INSTANTIATE_TEST_SUITE_P(
    Environments, DefaultUiSocket,
    testing::Values(SocketPathCase{{{"KELO_SOCKET_DIR", "/run/sockets"}, {"HOME", "/home/op"}},
                                   "/run/sockets/kelo_indexer/ui.sock"},
                    SocketPathCase{{{"HOME", "/home/op"}}, "/home/op/kelo/var/sockets/kelo_indexer/ui.sock"},
                    SocketPathCase{{{"KELO_SOCKET_DIR", ""}, {"HOME", "/home/op"}}, "kelo_indexer/ui.sock"},
                    SocketPathCase{{{"KELO_SOCKET_DIR", "/run/s/"}}, "/run/s/kelo_indexer/ui.sock"},
                    SocketPathCase{{{"HOME", "/home/op/"}}, "/home/op//kelo/var/sockets/kelo_indexer/ui.sock"},
                    SocketPathCase{{{"KELO_SOCKET_DIR", "\xff"}, {"HOME", "/h"}},
                                   "/h/kelo/var/sockets/kelo_indexer/ui.sock"},
                    SocketPathCase{{{"KELO_SOCKET_DIR", "relative/dir"}}, "relative/dir/kelo_indexer/ui.sock"}));

TEST(DefaultUiSocket, MissingOrUnreadableHomeIsFatal) {
  const auto without_home = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  // Answers for HOME alone, so KELO_SOCKET_DIR is unset and the fallback is reached.
  const auto bad_home = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return std::string("/home/\xff");
    return std::nullopt;
  };
  try {
    default_ui_socket(without_home);
    // Reached only when nothing was thrown. An exception of another type passes the handler by and
    // fails the test as well.
    FAIL() << "no error without HOME";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "HOME must be set: environment variable not found");
  }
  try {
    default_ui_socket(bad_home);
    FAIL() << "no error with a non-UTF-8 HOME";
  } catch (const FatalError& e) {
    // The bad byte has to come out as the four characters \xff, within quotes, so the message
    // itself stays readable text.
    EXPECT_STREQ(e.what(), "HOME must be set: environment variable was not valid unicode: \"/home/\\xff\"");
  }
}

// `name` becomes the last part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores. In `expected`, std::nullopt or a string literal selects the
// optional, and a plain number selects the exit status.
struct BindCase {
  const char* name;
  std::vector<const char*> args;                           // after the program name
  std::optional<std::string> variable;                     // KELO_INDEXER_UI_BIND, unset when nullopt
  std::variant<std::optional<std::string>, int> expected;  // the bind value, or the exit status
};

void PrintTo(const BindCase& c, std::ostream* out) { *out << c.name; }

class ParseCommandLine : public testing::TestWithParam<BindCase> {};

TEST_P(ParseCommandLine, TakesTheBindValueAsGiven) {
  const BindCase& c = GetParam();
  // With nullopt the variable has to be absent during the case, or a value from the shell that
  // runs the tests would change the result.
  test::ScopedEnv variable("KELO_INDEXER_UI_BIND", c.variable);
  // The program name comes first, as in argv.
  std::vector<const char*> args{"kelo_indexer_ui"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::ostringstream out;
  std::ostringstream err;

  const auto parsed = parse_command_line(args, out, err);

  // A refused command line leaves no Cli to look at, so these cases end inside this branch.
  if (const int* status = std::get_if<int>(&c.expected)) {
    ASSERT_TRUE(std::holds_alternative<int>(parsed));
    EXPECT_EQ(std::get<int>(parsed), *status);
    EXPECT_THAT(err.str(), testing::HasSubstr("Usage: kelo_indexer_ui [OPTIONS]"));
    return;
  }
  // An assertion, because std::get below would throw if the result held an exit status; the error
  // text tells why parsing stopped.
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << err.str();
  // Compares optionals, so "not given" and "given but empty" stay apart: no option and no variable
  // must give nullopt, "--bind=" must give "".
  EXPECT_EQ(std::get<Cli>(parsed).bind, std::get<std::optional<std::string>>(c.expected));
  EXPECT_EQ(out.str() + err.str(), "");
}

// An empty value counts as a value here, from the option and from the variable alike. The option
// wins even when empty: "--bind=" over the variable "/v" gives "", not "/v".
INSTANTIATE_TEST_SUITE_P(Sources, ParseCommandLine,
                         testing::Values(BindCase{"Nothing", {}, std::nullopt, std::nullopt},
                                         BindCase{"Option", {"--bind", "/o"}, std::nullopt, "/o"},
                                         BindCase{"OptionAttached", {"--bind=/o"}, std::nullopt, "/o"},
                                         BindCase{"OptionEmpty", {"--bind", ""}, std::nullopt, ""},
                                         BindCase{"OptionEmptyAttached", {"--bind="}, std::nullopt, ""},
                                         BindCase{"Variable", {}, "/v", "/v"}, BindCase{"VariableEmpty", {}, "", ""},
                                         BindCase{"OptionOverVariable", {"--bind", "/o"}, "/v", "/o"},
                                         BindCase{"EmptyOptionOverVariable", {"--bind="}, "/v", ""},
                                         // The next argument is not the value of an option that has one already.
                                         BindCase{"ArgumentAfterEmptyAttached", {"--bind=", "/o"}, std::nullopt, 2},
                                         BindCase{"OptionWithoutValue", {"--bind"}, std::nullopt, 2}),
                         [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.name); });

// Unlike the bind value, the sources are a plain string: with neither option nor variable the
// result is the default 'self', so there is no "not given" to express.
struct FrameAncestorsCase {
  const char* name;
  std::vector<const char*> args;            // after the program name
  std::optional<std::string> variable;      // KELO_INDEXER_UI_FRAME_ANCESTORS, unset when nullopt
  std::variant<std::string, int> expected;  // the sources, or the exit status
};

void PrintTo(const FrameAncestorsCase& c, std::ostream* out) { *out << c.name; }

class FrameAncestorsOption : public testing::TestWithParam<FrameAncestorsCase> {};

// Beside --bind, which it changes nothing of.
TEST_P(FrameAncestorsOption, TakesOnlySourcesTheOptionOverTheVariable) {
  const FrameAncestorsCase& c = GetParam();
  test::ScopedEnv variable("KELO_INDEXER_UI_FRAME_ANCESTORS", c.variable);
  // Keeps a bind variable of the surrounding shell out of the case.
  test::ScopedEnv bind_variable("KELO_INDEXER_UI_BIND", std::nullopt);
  // Each case starts with a valid --bind, whose value is checked again at the end, so a new option
  // that swallowed or shifted arguments would show.
  std::vector<const char*> args{"kelo_indexer_ui", "--bind", "/b"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::ostringstream out;
  std::ostringstream err;

  const auto parsed = parse_command_line(args, out, err);

  if (const int* status = std::get_if<int>(&c.expected)) {
    ASSERT_TRUE(std::holds_alternative<int>(parsed));
    EXPECT_EQ(std::get<int>(parsed), *status);
    // The message has to name the option even when the bad value came from the variable, as in the
    // "VariableWithAList" case.
    EXPECT_THAT(err.str(), testing::AllOf(testing::HasSubstr("error: --frame-ancestors"),
                                          testing::HasSubstr("Usage: kelo_indexer_ui [OPTIONS]")));
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << err.str();
  EXPECT_EQ(std::get<Cli>(parsed).frame_ancestors, std::get<std::string>(c.expected));
  EXPECT_EQ(std::get<Cli>(parsed).bind, "/b");
  EXPECT_EQ(out.str() + err.str(), "");
}

// Empty input depends on where it comes from: an empty variable falls back to 'self', an empty
// option is refused with status 2. Also refused are a semicolon, which would start another
// directive, a comma between sources, and 'none' beside another source.
INSTANTIATE_TEST_SUITE_P(
    Sources, FrameAncestorsOption,
    testing::Values(
        FrameAncestorsCase{"Nothing", {}, std::nullopt, "'self'"},
        FrameAncestorsCase{"Option",
                           {"--frame-ancestors", "'self' https://host.example"},
                           std::nullopt,
                           "'self' https://host.example"},
        FrameAncestorsCase{"OptionAttached", {"--frame-ancestors='none'"}, std::nullopt, "'none'"},
        FrameAncestorsCase{
            "Variable", {}, " https://a.example   https://b.example ", "https://a.example https://b.example"},
        // CLI11 passes over a variable that is set but empty.
        FrameAncestorsCase{"VariableEmpty", {}, "", "'self'"},
        FrameAncestorsCase{"OptionOverVariable", {"--frame-ancestors", "'none'"}, "https://v.example", "'none'"},
        FrameAncestorsCase{"OptionEmpty", {"--frame-ancestors", ""}, std::nullopt, 2},
        FrameAncestorsCase{"OptionEmptyAttached", {"--frame-ancestors="}, std::nullopt, 2},
        FrameAncestorsCase{"AnotherDirective", {"--frame-ancestors", "'self'; script-src *"}, std::nullopt, 2},
        FrameAncestorsCase{"VariableWithAList", {}, "https://a.example, https://b.example", 2},
        FrameAncestorsCase{"NoneAndMore", {"--frame-ancestors", "'none' 'self'"}, std::nullopt, 2},
        FrameAncestorsCase{"OptionWithoutValue", {"--frame-ancestors"}, std::nullopt, 2}),
    [](const testing::TestParamInfo<FrameAncestorsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo::ui
