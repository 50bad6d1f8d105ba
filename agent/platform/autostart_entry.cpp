/*
 * Builds the text of a desktop entry, judges whether such a text still starts the program, and
 * writes or removes the file. The names come from the menu entry embedded at build time, so both
 * entries read the same. No state is kept here: whether the entry is on is worked out from the
 * file's text on each call.
 */
#include "agent/platform/autostart_entry.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/base/text_trimming.h"
#include "core/base/utf8.h"

namespace pelorin::AutostartEntry {

namespace {

// The menu entry the package installs, embedded by the build.
constexpr std::string_view kMenuEntry =
#include "agent/platform/menu_entry.inc"
    ;

// The value of the menu entry's line "key=value"; empty when it has none.
std::string menuEntryValue(std::string_view key) {
  std::string_view rest = kMenuEntry;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // The "=" must follow the key directly, so "Name" does not match the line "Name[ru]=...".
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
    // The last line may have no line break; end is then the size already, and the min keeps the
    // step within the text.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return {};
}

bool isLineBreak(char32_t scalar) {
  return scalar == U'\n' || scalar == U'\v' || scalar == U'\f' || scalar == U'\r' ||
         scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::string directory(const std::map<std::string, std::string>& environment,
                      const std::string& home) {
  auto found = environment.find("XDG_CONFIG_HOME");
  if (found != environment.end() && found->second.starts_with("/")) {
    return found->second + "/autostart";
  }
  return home + "/.config/autostart";
}

std::string text(std::string_view command) {
  // The name and the short description of the menu entry, in the same
  // languages.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         menuEntryValue("Name") + "\nName[ru]=" + menuEntryValue("Name[ru]") +
         "\nComment=" + menuEntryValue("GenericName") +
         "\nComment[ru]=" + menuEntryValue("GenericName[ru]") + "\nExec=" + std::string(command) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool starts(std::string_view text) {
  std::u32string scalars = decodeUTF8(text, BadBytes::eachSubpart);
  std::u32string line;
  auto judge = [](const std::u32string& scalarsOfLine) -> bool {
    std::string bytes = encodeUTF8(scalarsOfLine);
    std::string_view rest(bytes);
    while (rest.starts_with("=")) rest.remove_prefix(1);
    // Leading "=" signs are gone by now, so "==Hidden=true" counts as "Hidden=true". The first "="
    // left ends the key: "Hidden=true=x" has the value "true=x" and switches nothing off.
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return true;
    const std::string_view key = trimText(rest.substr(0, equals), Trim::blanks);
    const std::string value = lowerASCII(trimText(rest.substr(equals + 1), Trim::blanks));
    if (key.empty() || rest.substr(equals + 1).empty()) return true;
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    return true;
  };
  // Sections are not told apart: a switching-off line counts wherever it stands, and no later line
  // can undo it. "\r\n" gives an empty line between its two breaks, which is skipped.
  for (char32_t scalar : scalars) {
    if (isLineBreak(scalar)) {
      if (!line.empty() && !judge(line)) return false;
      line.clear();
    } else {
      line.push_back(scalar);
    }
  }
  // The last line may end without a break and is judged here; an empty text counts as starting.
  return line.empty() || judge(line);
}

bool isOn(FileStoring& files, const std::string& path) {
  // A file that yields no text, a missing one included, counts as off.
  auto contents = files.readText(path, 1 << 20);
  return contents && starts(*contents);
}

void set(FileStoring& files, const std::string& path, bool on, std::string_view command) {
  if (on) {
    files.createDirectory(std::filesystem::path(path).parent_path().string(), 0755);
    files.writeText(text(command), path, 0644);
    return;
  }
  // ENOENT means the entry is gone already, so switching off twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw FileStoreError(path, "remove", errno);
  }
}

}  // namespace pelorin::AutostartEntry
