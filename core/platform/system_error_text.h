#pragma once

#include <string>

namespace pelorin {

// A system error number in the user's language, without the file or call it
// came from: "на диске нет места" / "no space left on the disk". Numbers
// without a text of their own read "системная ошибка EPROTO" with the
// error's symbolic name (its number when the C library knows no name).
std::string systemErrorText(int code);

}  // namespace pelorin
