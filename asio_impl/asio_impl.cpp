// The one translation unit that holds the compiled parts of Asio and Beast. TLS has its own, so
// that only programs that use it link OpenSSL.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
