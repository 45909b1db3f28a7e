#pragma once

// Whether a descriptor is the journal's stream. systemd connects a service's standard output to
// the journal and says so in JOURNAL_STREAM, "DEVICE:INODE" of that stream (systemd.exec(5)); the
// variable stays set in the service's children, whose output may go elsewhere, so the descriptor's
// own device and inode decide.

#include <optional>
#include <string_view>

namespace kelo {

// True when `journal_stream`, the value of JOURNAL_STREAM, names the file open on `fd`.
bool is_journal_stream(int fd, std::optional<std::string_view> journal_stream);

}  // namespace kelo
