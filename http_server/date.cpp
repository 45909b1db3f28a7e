/*
 * Formats the current UTC second into a buffer each thread keeps for itself, so no lock is needed,
 * and formats again only when the second has changed.
 */
#include "http_server/date.hpp"

#include <ctime>

#include <fmt/format.h>

namespace kelo::http {

std::string_view current_date() {
  struct Cache {
    // No current time equals -1, so a thread's first call formats.
    std::time_t second = -1;
    char text[32] = {};
    std::size_t size = 0;
  };
  thread_local Cache cache;

  const std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The text has 29 characters while the year has four digits, so it fits the 32 bytes. No
    // terminator is written; the view relies on the size.
    const auto end =
        fmt::format_to_n(cache.text, sizeof cache.text, "{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[utc.tm_wday],
                         utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    cache.size = end.size;
    cache.second = now;
  }
  return {cache.text, cache.size};
}

}  // namespace kelo::http
