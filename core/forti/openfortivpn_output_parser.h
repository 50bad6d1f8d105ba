#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/forti_output.h"

namespace pelorin {

// Reads the merged standard output and standard error of one openfortivpn
// run (its own log lines with level prefixes, pppd's lines without) and
// turns each line into the events it means. Messages are matched whole,
// because the gateway controls some printed text (its DNS suffix and
// certificate names can even hold line feeds); a line that matches nothing
// gives no event. pppd's text may have openfortivpn's next line glued to
// it; such a line is read as the two. Not thread-safe: one parser per launch, used on one queue.
class OpenFortiVPNOutputParser final : public FortiOutputParsing {
 public:
  std::vector<FortiLogEvent> scan(std::string_view line) override;
  // Forgets a certificate report that is half read, and nothing else.
  void reset() override;

 private:
  enum class Phase : unsigned char { run, logout };
  enum class Level : unsigned char { error, warn, info, debug, plain };

  // The certificate report openfortivpn prints, about 20 ERROR lines.
  struct CertScan {
    enum class Section : unsigned char { header, subject, issuer, digest };
    // Spelled out: a default member initializer here would leave the type
    // incomplete for std::optional inside this class.
    CertScan() : section(Section::header), hintSeen(false) {}
    Section section;
    bool hintSeen;
    std::string hintDigest;  // of the first "--trusted-cert" line, when 64 lower-case digits
    std::vector<std::string> subject;
    std::vector<std::string> issuer;
  };

  struct Line {
    Level level = Level::plain;
    std::string message;
    std::string body;  // ERROR lines: the text after "ERROR:", leading spaces kept
  };

  // One line as printed, its colours already taken out.
  std::vector<FortiLogEvent> scanLine(std::string text);
  static Line prepare(std::string text);
  // Reads one ERROR line inside an open certificate report; false when the
  // line is not part of it.
  bool scanCertificateLine(const std::string& body, std::vector<FortiLogEvent>& events);
  void closeCertificate(std::vector<FortiLogEvent>& events);
  void scanRun(const Line& line, bool certAllowed, std::vector<FortiLogEvent>& events);
  void scanError(const std::string& message, bool certAllowed, std::vector<FortiLogEvent>& events);
  void scanInfo(const std::string& message, std::vector<FortiLogEvent>& events);
  void scanPlain(const std::string& message, std::vector<FortiLogEvent>& events);
  void noteError();

  Phase phase_ = Phase::run;
  std::optional<CertScan> cert_;
  bool tunnelWasUp_ = false;
  bool errorSeen_ = false;
  bool errorSinceUp_ = false;
  bool tunnelRejected_ = false;
  bool otpReported_ = false;
  bool connectedSeen_ = false;
  bool allocatedSeen_ = false;
  bool justAllocated_ = false;
};

}  // namespace pelorin
