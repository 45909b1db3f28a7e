#include "http_server/latched_event.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "test_support/run_task.hpp"

namespace kelo::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

enum class Raise { BeforeTheWait, DuringTheWait, FromAnotherThread, Never };

struct WaitCase {
  const char* name;
  Raise raise;
  // The other branch of `wait() || timer`; it wins only when nothing raises the event.
  std::chrono::milliseconds timer;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

using kelo::test::rethrow;
using kelo::test::sleep_for;

asio::awaitable<void> raise_later(LatchedEvent& event) {
  co_await sleep_for(20ms);
  event.raise();
}

// Which branch of `wait() || timer` ended first, then whether a later wait sees a raise made
// after that one.
struct Outcome {
  bool woken = false;
  bool latched_afterwards = false;
};

asio::awaitable<void> wait_then_again(LatchedEvent& event, std::chrono::milliseconds timer, Outcome& outcome) {
  const auto first = co_await (event.wait() || sleep_for(timer));
  outcome.woken = first.index() == 0;
  event.raise();
  const auto second = co_await (event.wait() || sleep_for(10s));
  outcome.latched_afterwards = second.index() == 0;
}

class LatchedEventWaits : public testing::TestWithParam<WaitCase> {};

TEST_P(LatchedEventWaits, WakeOnARaiseAndNeverLoseOne) {
  asio::io_context io(1);
  LatchedEvent event(io.get_executor());
  Outcome outcome;
  std::thread raiser;
  switch (GetParam().raise) {
    case Raise::BeforeTheWait: event.raise(); break;
    case Raise::DuringTheWait: asio::co_spawn(io, raise_later(event), rethrow); break;
    case Raise::FromAnotherThread:
      raiser = std::thread([&event] {
        std::this_thread::sleep_for(20ms);
        event.raise();
      });
      break;
    case Raise::Never: break;
  }
  asio::co_spawn(io, wait_then_again(event, GetParam().timer, outcome), rethrow);
  io.run();
  if (raiser.joinable()) raiser.join();

  EXPECT_EQ(outcome.woken, GetParam().raise != Raise::Never);
  EXPECT_TRUE(outcome.latched_afterwards);
}

INSTANTIATE_TEST_SUITE_P(Raises, LatchedEventWaits,
                         testing::Values(WaitCase{"BeforeTheWait", Raise::BeforeTheWait, 10s},
                                         WaitCase{"DuringTheWait", Raise::DuringTheWait, 10s},
                                         WaitCase{"FromAnotherThread", Raise::FromAnotherThread, 10s},
                                         // The timer wins and cancels the wait; the event is raised only after that.
                                         WaitCase{"CancelledByTheOtherBranch", Raise::Never, 20ms}),
                         [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(LatchedEvent, RaiseStillPendingWhenTheEventGoes) {
  asio::io_context io(1);
  {
    auto event = std::make_unique<LatchedEvent>(io.get_executor());
    event->raise();
  }
  // The raise runs now, after its event is gone.
  io.run();
  SUCCEED();
}

}  // namespace
}  // namespace kelo::http
