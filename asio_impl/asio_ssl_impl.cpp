// The compiled parts of Asio's TLS layer.
#include <boost/asio/ssl/impl/src.hpp>
