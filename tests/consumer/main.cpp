// A service of the family that reports to the process manager with the installed kelo_proc_sdk:
// one record, flushed before it exits, as a service does when it stops.
//
//   consumer MESSAGE

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <kelo_proc_sdk/logger.hpp>

namespace {

boost::asio::awaitable<void> report(std::string message) {
  const auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<kelo::proc::KeloLogger> logger = co_await kelo::proc::KeloLogger::create(executor, "kelo_consumer");
  logger->log("startup", std::move(message), {"consumer"});
  co_await logger->flush();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer MESSAGE\n";
    return 2;
  }
  boost::asio::io_context context;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, report(argv[1]), [&](std::exception_ptr escaped) {
    failure = escaped;
    // The logger's flush task runs for the life of the context.
    context.stop();
  });
  context.run();
  if (failure) {
    std::cerr << "consumer: the report failed\n";
    return 1;
  }
  return 0;
}
