#include "core/otherplatforms/resolver_directory_split_dns.h"

#include <algorithm>
#include <exception>

#include "core/base/text_trimming.h"
#include "core/platform/dns_entry_sync.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

constexpr std::string_view kResolverHeader = "# Managed by Pelorin";
constexpr std::string_view kResolverProfileMarker = "(profile ";

}  // namespace

ResolverDirectorySplitDNS::ResolverDirectorySplitDNS(std::shared_ptr<FileStoring> files,
                                                     std::string directory,
                                                     std::shared_ptr<ServiceDNSServers> services)
    : files_(std::move(files)), directory_(std::move(directory)), services_(std::move(services)) {}

std::string ResolverDirectorySplitDNS::render(const ResolverFile& file) {
  std::string text(kResolverHeader);
  text += file.owner.isDirectList() ? " (direct" : " (profile " + file.owner.profileID()->text();
  text += "). Do not edit: rewritten by pelorin-helper.\n";
  for (IPv4Address server : file.nameservers) text += "nameserver " + server.description() + "\n";
  text += "search_order 1\ntimeout 2\n";
  return text;
}

ResolverDirectorySplitDNS::Parsed ResolverDirectorySplitDNS::parse(std::string_view text) {
  Parsed parsed;
  std::vector<std::string_view> lines = ToolText::lines(text);
  std::string_view first =
      lines.empty() ? std::string_view() : trimText(lines.front(), Trim::spacesAndTabs);
  parsed.isOurs = first.starts_with(kResolverHeader);
  if (parsed.isOurs) {
    if (first.find("(direct)") != std::string_view::npos) {
      parsed.owner = ResolverFile::Owner::directList();
    } else if (auto marker = first.find(kResolverProfileMarker); marker != std::string_view::npos) {
      std::string_view rest = first.substr(marker + kResolverProfileMarker.size());
      auto close = rest.find(')');
      if (close != std::string_view::npos) {
        if (auto id = UUID::parse(rest.substr(0, close)))
          parsed.owner = ResolverFile::Owner::profile(*id);
      }
    }
  }
  for (std::string_view line : lines) {
    std::vector<std::string_view> parts = ToolText::split(trimText(line, Trim::spacesAndTabs), ' ');
    if (parts.size() < 2 || parts[0] != "nameserver") continue;
    if (auto address = IPv4Address::parse(parts[1])) parsed.nameservers.push_back(*address);
  }
  return parsed;
}

std::string ResolverDirectorySplitDNS::pathOf(std::string_view name) const {
  return directory_ + "/" + std::string(name);
}

void ResolverDirectorySplitDNS::prepare() {
  try {
    files_->createDirectory(directory_, kDirectoryMode);
  } catch (const std::exception&) {
    // The next apply reports the write that fails.
  }
}

SplitDNSState ResolverDirectorySplitDNS::state(const DomainName& domain) {
  std::optional<std::string> text = files_->readText(pathOf(domain.text()), kMaxFileBytes);
  if (!text) return SplitDNSState::absent();
  Parsed parsed = parse(*text);
  if (!parsed.isOurs) return SplitDNSState::foreign();
  return SplitDNSState::ours(parsed.owner, std::move(parsed.nameservers));
}

std::optional<std::string> ResolverDirectorySplitDNS::apply(const SplitDNSEntry& entry) {
  try {
    files_->writeText(render(ResolverFile{entry.domain, entry.nameservers, entry.owner}),
                      pathOf(entry.domain.text()), kFileMode);
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

void ResolverDirectorySplitDNS::remove(const DomainName& domain) {
  files_->remove(pathOf(domain.text()));
}

std::vector<DomainName> ResolverDirectorySplitDNS::entries() {
  std::vector<std::string> names;
  try {
    names = files_->list(directory_);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<DomainName> result;
  for (const std::string& name : names) {
    auto domain = DomainName::parse(name);  // lower-cased
    if (!domain) continue;
    std::optional<std::string> text = files_->readText(pathOf(domain->text()), kMaxFileBytes);
    if (!text || !parse(*text).isOurs) continue;
    // "CAPS.example" and "caps.example" name one entry.
    if (std::find(result.begin(), result.end(), *domain) == result.end()) result.push_back(*domain);
  }
  return result;
}

std::string ResolverDirectorySplitDNS::location(const DomainName& domain) {
  return pathOf(domain.text());
}

bool ResolverDirectorySplitDNS::isApplied(const SplitDNSEntry& entry, const SplitDNSState& state) {
  return state.kind == SplitDNSState::Kind::ours && state.owner && *state.owner == entry.owner &&
         state.nameservers == entry.nameservers;
}

std::optional<std::string> ResolverDirectorySplitDNS::unavailableReason() {
  return std::nullopt;
}

SplitDNSTexts ResolverDirectorySplitDNS::texts() {
  return SplitDNSTexts::resolverFiles();
}

DNSReport ResolverDirectorySplitDNS::set(const DNSPlan& plan, const DNSSetOptions& options) {
  DNSReport report;
  if (options.entries) setDNSEntries(*this, plan.entries, options, report);
  return report;
}

}  // namespace pelorin
