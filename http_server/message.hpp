#pragma once

// The request and response values that pass between a connection and its handler, and through
// the handler's layers.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/any/basic_any.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/container/small_vector.hpp>

#include "common/ascii_case.hpp"
#include "http_server/field_text.hpp"

namespace kelo::http {

// Beast's HTTP vocabulary, which requests and responses are written in.
using boost::beast::http::field;
using boost::beast::http::fields;
using boost::beast::http::request_header;
using boost::beast::http::status;
using boost::beast::http::verb;

// Typed values that layers attach to a request: at most one value per type, and inserting a value
// replaces an earlier one of the same type. Values up to the size of a string are kept inline, so
// attaching one costs no allocation.
class Extensions {
 public:
  template <class T>
  void insert(T value) {
    const Key key = key_of<T>();
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.first == key; });
    if (it == items_.end()) {
      items_.emplace_back(key, std::move(value));
    } else {
      it->second = std::move(value);
    }
  }

  // The value of type T, or null when none was inserted.
  template <class T>
  const T* get() const {
    const Key key = key_of<T>();
    for (const auto& item : items_) {
      if (item.first == key) return boost::anys::any_cast<T>(&item.second);
    }
    return nullptr;
  }

 private:
  // A type is known by the address of a variable of its own (not constant, so that no linker
  // folds two into one): comparing two costs one comparison, where type_info compares the types'
  // names.
  using Key = const void*;
  template <class T>
  static inline char type_key = 0;
  template <class T>
  static Key key_of() {
    return &type_key<T>;
  }

  using Value = boost::anys::basic_any<sizeof(std::string), alignof(std::string)>;
  boost::container::small_vector<std::pair<Key, Value>, 3> items_;
};

// One request as a handler sees it: the parsed head, the body (empty when the connection was told
// to discard bodies) and the extensions the layers attach.
struct Request {
  const http::request_header<>& head;
  Extensions extensions{};
  std::string body{};
};

// One response header line; names are lower case.
struct Field {
  FieldText name;
  FieldText value;
};

// A body sent as one gathered write of up to three pieces: `before` and `after` are shared constant
// bytes, `inserted` is the only per-request part (empty for fixed bodies).
struct Body {
  std::string_view before;
  std::string inserted;
  std::string_view after;
  // When not -1: a file that holds the whole body (the three pieces back to back) from its start,
  // so a socket can send it from the file without copying it through the process.
  int file = -1;

  std::size_t size() const { return before.size() + inserted.size() + after.size(); }
};

// A response before the connection frames it; `content-length` (none for 1xx, 204 and 304) and
// `date` are added when it is written, so they never appear here.
struct Response {
  http::status status = http::status::ok;
  boost::container::small_vector<Field, 6> fields;
  Body body;

  void add(FieldText name, FieldText value) { fields.push_back({name, value}); }

  // A field whose value was made for this answer alone; the answer keeps the text (copies of it
  // share it), and the framer frames its head afresh. `value` holds no line break.
  void add_made(FieldText name, std::string value) {
    made_values_.push_back(std::make_shared<const std::string>(std::move(value)));
    add(name, FieldText(*made_values_.back(), 0));
  }

  // Whether a field's value was made for this answer alone (add_made).
  bool has_made_values() const { return !made_values_.empty(); }

  // Sets the header to exactly one line with this value.
  void set(FieldText name, FieldText value) {
    erase(name);
    add(name, value);
  }

  void erase(std::string_view name) {
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [&](const Field& f) { return ascii_iequals(f.name.view(), name); }),
                 fields.end());
  }

 private:
  std::vector<std::shared_ptr<const std::string>> made_values_;
};

}  // namespace kelo::http
