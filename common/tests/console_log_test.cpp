#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/console_log.hpp"

namespace kelo {
namespace {

using spdlog::level::level_enum;

struct FilterCase {
  std::string filter;
  std::vector<std::pair<std::string, level_enum>> levels;  // target, expected level
  std::size_t warnings;
};

// Names each case in the test list by its filter rather than by its bytes.
void PrintTo(const FilterCase& c, std::ostream* out) { *out << '"' << c.filter << '"'; }

class LogFilterCases : public testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterCases, LevelsPerTarget) {
  const auto& c = GetParam();
  std::ostringstream warnings;
  const LogFilter filter = LogFilter::parse(c.filter, warnings);
  for (const auto& [target, level] : c.levels) EXPECT_EQ(filter.level_for(target), level) << c.filter << " " << target;
  const std::string text = warnings.str();
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.warnings) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Directives, LogFilterCases,
    testing::Values(
        FilterCase{"", {{"kelo_indexer_ui::http", level_enum::warn}}, 0},
        // A bare level gives way to the global "warn".
        FilterCase{"debug", {{"kelo_indexer_ui::http", level_enum::warn}}, 0},
        FilterCase{"kelo_indexer_ui::http=debug",
                   {{"kelo_indexer_ui::http", level_enum::debug}, {"kelo_rpc_openrpc", level_enum::warn}},
                   0},
        // A target covers what lies under it, not what merely starts with the same letters.
        FilterCase{"kelo_indexer_ui=info",
                   {{"kelo_indexer_ui::http", level_enum::info}, {"kelo_indexer_ui_extra", level_enum::warn}},
                   0},
        // The most specific directive wins, whatever the order.
        FilterCase{"kelo_indexer_ui::http=trace, kelo_indexer_ui=error",
                   {{"kelo_indexer_ui::http", level_enum::trace}, {"kelo_indexer_ui::other", level_enum::err}},
                   0},
        FilterCase{"kelo_rpc_openrpc=OFF,info,,", {{"kelo_rpc_openrpc", level_enum::off}}, 0},
        // Directives that do not parse are skipped one by one; the others stay in force.
        FilterCase{"loud,=debug,kelo_rpc_openrpc=verbose,a b=info,kelo_indexer_ui::http=debug",
                   {{"kelo_indexer_ui::http", level_enum::debug}, {"kelo_rpc_openrpc", level_enum::warn}},
                   4}));

}  // namespace
}  // namespace kelo
