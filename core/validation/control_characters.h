#pragma once

#include <string_view>

namespace pelorin {

// Unicode general categories Cc (control characters: tab, line feed,
// carriage return, DEL, C1 controls) and Cf (format characters such as the
// soft hyphen, zero-width joiner, bidirectional marks and the BOM).
bool isControlOrFormatCharacter(char32_t c);

namespace ConfigurationValidator {

// Whether any scalar of the UTF-8 text is a control or format character.
// Names, logins and every text that may reach a command line or a script are
// refused with such characters.
bool containsControlCharacters(std::string_view text);

}  // namespace ConfigurationValidator
}  // namespace pelorin
