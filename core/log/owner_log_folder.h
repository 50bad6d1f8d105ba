#pragma once

#include <cstdint>
#include <string>

#include "core/base/file_descriptor.h"

namespace pelorin {

// The folder that holds one user's logs inside the service's log directory:
// made for that user alone (mode 0700, owned by the user), written by the
// service and read by the user's own programs.
namespace OwnerLogFolder {

struct Opening {
  FileDescriptor folder;  // open when the folder can be used
  std::string failure;    // otherwise why not, in the user's language
};

// Opens the folder at `path`, making it when it is missing. The log
// directory around it is used as it stands, never changed. A link, a file
// or a folder of another user in its place is not used; a folder the
// service itself owns (one it made and could not yet hand over) goes to the
// user, and a folder open to others is closed to them.
Opening open(const std::string& path, std::uint32_t owner);

}  // namespace OwnerLogFolder
}  // namespace pelorin
