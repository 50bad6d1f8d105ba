/*
 * Words the report lines of a per-domain DNS back end. Each report method asks isResolverFiles, a
 * comparison of all the texts, which way to go: a match takes one sentence through tr, anything
 * else is joined from the set's own pieces.
 */
#include "core/platform/split_dns_texts.h"

#include "core/text/l10n.h"

namespace pelorin {

const SplitDNSTexts& SplitDNSTexts::resolverFiles() {
  // Built on the first call and kept as raw Russian, without tr, so isResolverFiles answers the
  // same whatever the language in use.
  static const SplitDNSTexts texts{
      .appliedArrow = "→ nameserver",
      .foreignPrefix = "чужой файл",
      .foreignAction = "ничего: файл не Пелорина",
      .rewrittenPrefix = "файл пропал или в нём другой DNS",
      .rewrittenAction = "записан заново",
      .okLabel = "файлов",
      .directRewrittenPrefix = "resolver",
      .directAction = "возвращены маршрут и resolver",
      .routesOnlyAction = "возвращены маршруты и resolver (только маршруты)",
  };
  return texts;
}

std::string SplitDNSTexts::appliedReport(std::string_view domain, std::string_view servers) const {
  if (isResolverFiles()) return tr("Пелорин: %@ → nameserver %@", domain, servers);
  return tr("Пелорин: %@ %@ %@", domain, appliedArrow, servers);
}

std::string SplitDNSTexts::foreignReport(std::string_view names) const {
  if (isResolverFiles()) return tr("чужой файл: %@", names);
  return foreignPrefix + ": " + std::string(names);
}

std::string SplitDNSTexts::rewrittenReport(std::string_view names) const {
  if (isResolverFiles()) return tr("файл пропал или в нём другой DNS: %@", names);
  return rewrittenPrefix + ": " + std::string(names);
}

std::string SplitDNSTexts::okCountText(std::int64_t count) const {
  if (isResolverFiles()) return tr("файлов: %@", count);
  return okLabel + ": " + std::to_string(count);
}

std::string SplitDNSTexts::routesOnlyAttemptText(std::int64_t attempt) const {
  if (isResolverFiles())
    return tr("возвращены маршруты и resolver (только маршруты), попытка %@", attempt);
  // Only the attempt suffix is looked up; the set's action goes in as it is, so "routes back" and
  // 4 give "routes back, попытка 4".
  return tr("%@, попытка %@", routesOnlyAction, attempt);
}

}  // namespace pelorin
