#pragma once

#include <string>
#include <string_view>

namespace kelo {

// Appends one path component: a "/" goes in between unless the path so far is empty or already
// ends in "/". An empty base therefore gives a relative path.
inline std::string join_path(std::string base, std::string_view component) {
  if (!base.empty() && base.back() != '/') base += '/';
  base += component;
  return base;
}

}  // namespace kelo
