#pragma once

#include <string>
#include <string_view>

namespace pelorin {

// A system error number in the user's language, without the file or call it
// came from: "на диске нет места" / "no space left on the disk". Numbers
// without a text of their own read "системная ошибка EPROTO" with the
// error's symbolic name (its number when the C library knows no name).
std::string systemErrorText(int code);

// An error as the C library words it in English, the way a program started
// with LC_ALL=C prints it ("Connection timed out" from strerror, "Temporary
// failure in name resolution" from getaddrinfo), in the user's language. A
// text without a wording of its own here stays as it is.
std::string cLibraryErrorText(std::string_view text);

}  // namespace pelorin
