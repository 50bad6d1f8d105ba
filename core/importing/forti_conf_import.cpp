/*
 * Turns the text of an openfortivpn configuration into a record of connection settings plus notes
 * on what was left behind. `parse` walks the lines once, writing known keys straight into the
 * record and gathering the other findings as pending notes. The notes are worded only after the
 * last line, because a group's note grows while more of its keys turn up. From the finished
 * record, `profile` fills a new profile and `carriedText` builds the sentence about what was
 * taken. Notes keep the language in force during `parse`, while `carriedText` and `failureText`
 * use the one in force when they are called.
 */
#include "core/importing/forti_conf_import.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/base/byte_order_mark.h"
#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/base/utf8.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

std::string_view confTrimmed(std::string_view text) {
  return trimText(text, Trim::asciiWhitespace);
}

// A key or bad value as a note shows it: control characters as "?", at most 40 scalars.
std::string confShown(std::string_view text) {
  std::u32string scalars = decodeUTF8(text, BadBytes::eachByte);
  // The cut is made on decoded scalars, not bytes, so a multi-byte letter is never split.
  if (scalars.size() > 40) scalars.resize(40);
  for (char32_t& c : scalars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U'?';
  }
  return encodeUTF8(scalars);
}

// Stricter than a plain number: no sign, no leading zero, no hexadecimal. "0443" and "0x1bb" are
// both refused, and the caller then keeps the port it had.
std::optional<std::int64_t> confPort(std::string_view value) {
  if (value.empty() || value.size() > 5 || value.front() == '0') return std::nullopt;
  std::int64_t port = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  // Five digits reach 99999, so the upper bound still has to be checked; the length limit above
  // rules out overflow.
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// Settings that share one note, which names the group's keys as met.
struct ConfKeyGroup {
  // Also part of the note's identity in `parse`, so two groups must not share a text.
  std::string_view key;  // the note's text
  std::vector<std::string_view> members;
};

const std::array<ConfKeyGroup, 4>& confGroups() {
  static const std::array<ConfKeyGroup, 4> groups{{
      {"маршруты и DNS шлюза не переносятся: Пелорин ставит их сам по адресам и доменам профиля "
       "(%@)",
       {"set-routes", "half-internet-routes", "set-dns", "use-resolvconf", "pppd-use-peerdns",
        "pppd-plugin", "pppd-ipparam", "pppd-ifname", "pppd-call"}},
      {"вход по сертификату клиента не поддерживается (%@)",
       {"user-cert", "user-key", "pem-passphrase"}},
      {"одноразовые коды, cookie и SAML не поддерживаются (%@)",
       {"otp", "otp-prompt", "otp-delay", "no-ftm-push", "cookie", "cookie-on-stdin",
        "saml-login"}},
      {"параметры TLS не переносятся: сертификат проверяется по системным корневым и отпечаткам "
       "(%@)",
       {"ca-file", "insecure-ssl", "cipher-list", "min-tls", "seclevel-1", "sni"}},
  }};
  return groups;
}

// Keys of these two lists get a note each, unlike the groups above, whose keys are gathered into
// one.
constexpr std::array<std::string_view, 3> kConfLogKeys{"persistent", "use-syslog", "pppd-log"};
constexpr std::array<std::string_view, 8> kConfOwnKeys{
    "pppd-accept-remote",    "pppd",  "ppp-system", "pinentry", "user-agent", "hostcheck",
    "check-virtual-desktop", "ifname"};

// A note waiting to be worded: its key and values (a group's values grow as
// the file names more of its keys).
struct PendingConfNote {
  // A view is enough: the patterns put here are string literals, which outlive the note.
  std::string_view key;
  // Starts with "key:", "group:" or "port:", or is "trusted-cert". The "group:" start also decides
  // how the note is worded at the end of `parse`.
  std::string identity;  // what makes two notes the same note
  std::vector<std::string> values;
};

template <std::size_t N>
bool confListed(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

std::variant<FortiConfImport, FortiConfImport::Failure> FortiConfImport::parse(
    std::string_view bytes) {
  // Needs its own test, since a NUL byte is valid UTF-8 and would pass the check below.
  if (bytes.find('\0') != std::string_view::npos) return Failure::notText;
  // Left in place, the mark would become part of the first key, and "host" on the first line would
  // not be recognised.
  bytes = withoutByteOrderMark(bytes);
  if (!isValidUTF8(bytes)) return Failure::notText;

  FortiConfImport result;
  std::vector<PendingConfNote> notes;
  // The first note of an identity stays and later ones are dropped, so a repeated unknown key is
  // reported once.
  auto noteOnce = [&notes](std::string_view key, std::string identity,
                           std::vector<std::string> values) {
    for (const PendingConfNote& note : notes) {
      if (note.identity == identity) return;
    }
    notes.push_back(PendingConfNote{key, std::move(identity), std::move(values)});
  };

  std::size_t start = 0;
  // With "<=" the text after the last line feed is read as a line too; `start` then becomes size +
  // 1 and the loop ends.
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = confTrimmed(line);
    // "#" and ";" count only at the head of a line; inside a value they are kept, so a password
    // may hold them.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::size_t equals = line.find('=');
    // A line without "=" may be part of a password: skipped and never echoed.
    if (equals == std::string_view::npos) continue;
    // The first "=" splits, so "password = a=b=c" gives "a=b=c". Keys are compared with case:
    // "Host" ends up as an unknown setting.
    const std::string_view key = confTrimmed(line.substr(0, equals));
    const std::string_view value = confTrimmed(line.substr(equals + 1));

    if (key == "host") {
      // The last line wins even when its value is empty: "host = gw" followed by "host =" leaves
      // no host, and the file is refused.
      result.host = std::string(value);
    } else if (key == "port") {
      if (auto port = confPort(value)) {
        result.port = *port;
      } else {
        // The number of notes so far makes the identity unique, so each bad port has its own note
        // with the port kept at that moment.
        notes.push_back(PendingConfNote{"порт «%@» неверный, оставлен %@",
                                        "port:" + std::to_string(notes.size()),
                                        {confShown(value), std::to_string(result.port)}});
      }
    } else if (key == "username") {
      result.username = std::string(value);
    } else if (key == "password") {
      result.password = std::string(value);
    } else if (key == "realm") {
      result.realm = std::string(value);
    } else if (key == "trusted-cert") {
      if (auto fingerprint = InternalProfile::normalizedFingerprint(value)) {
        auto& list = result.trustedCertificates;
        // Compared after normalising, so one fingerprint written with colons and capitals and
        // again without them is stored once.
        if (std::find(list.begin(), list.end(), *fingerprint) == list.end())
          list.push_back(*fingerprint);
      } else {
        noteOnce(
            "trusted-cert: это не отпечаток SHA-256 (нужны 64 шестнадцатеричные цифры), запись "
            "пропущена",
            "trusted-cert", {});
      }
    } else if (confListed(kConfLogKeys, key)) {
      noteOnce("%@ не нужен: Пелорин сам переподключает и ведёт журнал", "key:" + std::string(key),
               {confShown(key)});
    } else if (confListed(kConfOwnKeys, key)) {
      noteOnce("«%@» не переносится: Пелорин задаёт это сам", "key:" + std::string(key),
               {confShown(key)});
    } else {
      const ConfKeyGroup* group = nullptr;
      for (const ConfKeyGroup& candidate : confGroups()) {
        // No key stands in two groups, so going on after a match changes nothing.
        if (std::find(candidate.members.begin(), candidate.members.end(), key) !=
            candidate.members.end()) {
          group = &candidate;
        }
      }
      if (group != nullptr) {
        const std::string identity = "group:" + std::string(group->key);
        auto found = std::find_if(
            notes.begin(), notes.end(),
            [&identity](const PendingConfNote& note) { return note.identity == identity; });
        if (found == notes.end()) {
          // The key needs no `confShown` here because it equals one of the group's own members.
          notes.push_back(PendingConfNote{group->key, identity, {std::string(key)}});
        } else if (std::find(found->values.begin(), found->values.end(), key) ==
                   found->values.end()) {
          // Keys are listed in the order they are met, without repeats: set-dns, set-routes,
          // set-dns gives "set-dns, set-routes".
          found->values.emplace_back(key);
        }
      } else {
        // Only the key is shown: the value under a misspelt name may be a password.
        noteOnce("неизвестная настройка «%@» пропущена", "key:" + std::string(key),
                 {confShown(key)});
      }
    }
  }
  // Checked after the loop because a later line can still set or clear the host.
  if (result.host.empty()) return Failure::noHostLine;

  for (const PendingConfNote& note : notes) {
    // A group's pattern has one "%@" for all its keys, so they are joined first; the other
    // patterns take one value per "%@".
    if (note.identity.rfind("group:", 0) == 0) {
      result.notes.push_back(tr(note.key, joinText(note.values, ", ")));
    } else {
      result.notes.push_back(L10n::resolve(LocalizedText::fromPattern(note.key, note.values)));
    }
  }
  return result;
}

std::string FortiConfImport::failureText(Failure failure) {
  switch (failure) {
    case Failure::notText:
      return tr("Файл не текстовый.");
    case Failure::noHostLine:
      break;
  }
  return tr("В файле нет строки «host = …»: это не настройки openfortivpn.");
}

std::string FortiConfImport::carriedText() const {
  // Each thing a profile takes from a file: its word at the head of the
  // note and further on, and the verb's form when it stands alone.
  enum class Agreement : std::uint8_t { masculine, feminine, plural };
  struct Carried {
    bool present;
    std::string_view first;
    std::string_view later;
    Agreement alone;
  };
  const std::array<Carried, 5> things{{
      {!host.empty(), "Шлюз", "шлюз", Agreement::masculine},
      {!username.empty(), "Логин", "логин", Agreement::masculine},
      {!password.empty(), "Пароль", "пароль", Agreement::masculine},
      {!realm.empty(), "Область", "область", Agreement::feminine},
      {!trustedCertificates.empty(), "Отпечатки", "отпечатки", Agreement::plural},
  }};
  std::vector<std::string> words;
  Agreement alone = Agreement::plural;
  for (const Carried& thing : things) {
    if (!thing.present) continue;
    // The verb's form comes from the first thing and is used only when no second one follows.
    if (words.empty()) alone = thing.alone;
    // The first word opens the sentence and has its own form: "Шлюз" against "шлюз", in English
    // "The gateway" against "gateway".
    words.push_back(words.empty() ? trIn("carried over", thing.first) : tr(thing.later));
  }
  if (words.empty()) return "";
  if (words.size() > 1) {
    // Copied before `pop_back`, which would leave a reference to it dangling. Three words give
    // "Шлюз, логин" and "отпечатки" for the two places.
    const std::string last = words.back();
    words.pop_back();
    return tr("%@ и %@ перенесены из файла.", joinText(words, ", "), last);
  }
  switch (alone) {
    case Agreement::masculine:
      return tr("%@ перенесён из файла.", words.front());
    case Agreement::feminine:
      return tr("%@ перенесена из файла.", words.front());
    case Agreement::plural:
      break;
  }
  return tr("%@ перенесены из файла.", words.front());
}

InternalProfile FortiConfImport::profile() const {
  InternalProfile profile = InternalProfile::makeNew();
  profile.host = host;
  profile.port = port;
  profile.username = username;
  profile.realm = realm;
  profile.trustedCertificates = trustedCertificates;
  return profile;
}

}  // namespace pelorin
