#pragma once

// The server's end of an in-memory connection for the fuzz target: reads take the client's bytes,
// then the end of input; writes hand each piece of what is written to the client's side as it
// comes. Every operation completes through the executor, as a socket's does.

#include <cstddef>
#include <string_view>

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace kelo::fuzz {

// The client's side, which takes what the server writes.
class Receiver {
 public:
  virtual void receive(std::string_view bytes) = 0;

 protected:
  ~Receiver() = default;
};

class MemoryStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  // `receiver` must outlive the stream.
  MemoryStream(boost::asio::io_context& io, std::string_view input, Receiver& receiver)
      : executor_(io.get_executor()), input_(input), receiver_(receiver) {}

  executor_type get_executor() const noexcept { return executor_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          boost::system::error_code ec;
          std::size_t taken = 0;
          if (closed_) {
            ec = boost::asio::error::bad_descriptor;
          } else if (input_.empty()) {
            ec = boost::asio::error::eof;
          } else {
            taken = boost::asio::buffer_copy(into, boost::asio::buffer(input_.data(), input_.size()));
            input_.remove_prefix(taken);
          }
          complete(std::move(handler), ec, taken);
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& from) {
          boost::system::error_code ec;
          std::size_t given = 0;
          if (closed_) {
            ec = boost::asio::error::bad_descriptor;
          } else {
            for (auto piece = boost::asio::buffer_sequence_begin(from); piece != boost::asio::buffer_sequence_end(from);
                 ++piece) {
              const boost::asio::const_buffer bytes(*piece);
              receiver_.receive({static_cast<const char*>(bytes.data()), bytes.size()});
              given += bytes.size();
            }
          }
          complete(std::move(handler), ec, given);
        },
        token, buffers);
  }

  // What the connection's watchdog does to a connection that ran out of time.
  friend void beast_close_socket(MemoryStream& stream) { stream.closed_ = true; }

 private:
  template <class Handler>
  void complete(Handler handler, boost::system::error_code ec, std::size_t bytes) {
    boost::asio::post(executor_, boost::asio::append(std::move(handler), ec, bytes));
  }

  executor_type executor_;
  std::string_view input_;
  Receiver& receiver_;
  bool closed_ = false;
};

}  // namespace kelo::fuzz
