#pragma once

// Sending an answer on a local socket, with file-backed bodies sent from their file.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include "kelo_indexer_ui/http_message.hpp"
#include "kelo_indexer_ui/response_writer.hpp"

namespace kelo::ui {

// Writes the framed answer. When the body is sent and has a file, its two constant pieces go out
// with sendfile(2) around a write of the head and of the inserted piece: on a Unix socket the
// kernel then hands the file's pages to the peer without copying them. Otherwise one gathered
// write. The bytes on the wire are the same either way.
boost::asio::awaitable<boost::system::error_code> send_on_socket(boost::asio::local::stream_protocol::socket& socket,
                                                                 ResponseWriter& writer, const Response& response,
                                                                 Persistence persistence, bool send_body);

}  // namespace kelo::ui
