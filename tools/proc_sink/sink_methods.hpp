#pragma once

// The development process manager's one JSON-RPC method, `logs.insert`: each record printed as
// one line.

#include <ostream>

#include "tools/json_rpc/json_rpc_handler.hpp"

namespace kelo::sink {

// `logs.insert`, printing to `out`, which must outlive the methods; each record gets the next logid
// from 1.
tools::RpcMethods sink_methods(std::ostream& out);

}  // namespace kelo::sink
