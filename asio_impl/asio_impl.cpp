// The one translation unit that holds the compiled parts of Asio and Beast. TLS has its own, so
// that only programs that use it link OpenSSL.
#include <boost/asio/impl/src.hpp>
// Beast's string comparisons are defined in beast_string.cpp instead of by Boost's own file.
#define BOOST_BEAST_IMPL_STRING_IPP
#include <boost/beast/src.hpp>
