/*
 * Brings the catalogue for the current country into the settings store, one refresh at a time.
 * refreshIfDue applies the waiting times and hands over to refresh, which sends the request on a
 * worker and goes on in the main-queue callback: there the answer is parsed, compared with the
 * cached one and saved if it differs. running_ is set when a refresh starts and cleared in finish,
 * so a path that gets past the first check has to end there, or later refreshes are turned away.
 */
#include "core/site/direct_set_catalog_sync.h"

#include "core/config/direct_set_catalog_error.h"
#include "core/site/direct_set_catalog_parser.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// A fetch as it came back to the main queue.
struct CatalogFetch {
  std::optional<DirectSetCatalogReply> reply;  // none with no failure: not modified
  std::optional<std::string> failure;
};

}  // namespace

std::shared_ptr<DirectSetCatalogSync> DirectSetCatalogSync::make(
    WorkQueue& queue, std::shared_ptr<DirectSetCatalogTransport> transport,
    std::weak_ptr<DirectSetStoring> store, CatalogKeyring keyring, Country country, Clock clock) {
  return std::make_shared<DirectSetCatalogSync>(MakeKey{}, queue, std::move(transport),
                                                std::move(store), std::move(keyring),
                                                std::move(country), std::move(clock));
}

DirectSetCatalogSync::DirectSetCatalogSync(MakeKey, WorkQueue& queue,
                                           std::shared_ptr<DirectSetCatalogTransport> transport,
                                           std::weak_ptr<DirectSetStoring> store,
                                           CatalogKeyring keyring, Country country, Clock clock)
    : queue_(queue),
      transport_(std::move(transport)),
      store_(std::move(store)),
      keyring_(std::move(keyring)),
      country_(std::move(country)),
      clock_(std::move(clock)) {}

// Two ok statuses with different times are not equal, so a repeated success still reaches the
// observer.
void DirectSetCatalogSync::setStatus(DirectSetCatalogStatus status) {
  if (status == status_) return;
  status_ = std::move(status);
  if (observer_) observer_(status_);
}

// done runs after running_ is cleared, so it may start another refresh; the observer runs before
// that, and a refresh it starts is refused.
void DirectSetCatalogSync::finish(DirectSetCatalogStatus status, bool result,
                                  const std::function<void(bool)>& done) {
  setStatus(std::move(status));
  running_ = false;
  if (done) done(result);
}

void DirectSetCatalogSync::refreshIfDue(std::function<void()> done) {
  const TimePoint now = clock_();
  bool due = !lastAttempt_ || !lastCountry_ || *lastCountry_ != country_();
  if (!due) {
    // Counted from the start of the last attempt: a failed one begun at 12:00 is due again at
    // 12:30.
    const double wait =
        status_.kind == DirectSetCatalogStatus::Kind::failed ? kDueAfterFailure : kDueAfter;
    due = now - *lastAttempt_ >= Seconds(wait);
  }
  if (!due) {
    if (done) done();
    return;
  }
  refresh([done](bool) {
    if (done) done();
  });
}

void DirectSetCatalogSync::refresh(std::function<void(bool)> done) {
  auto store = store_.lock();
  if (running_ || !store) {
    if (done) done(false);
    return;
  }
  running_ = true;
  const TimePoint now = clock_();
  const std::string country = country_();
  // Noted before the exchange, so a failed attempt counts for the waiting time as well.
  lastAttempt_ = now;
  lastCountry_ = country;
  // Pending callbacks hold no ownership, so they do not keep the sync alive; if it is gone by
  // then, they return without calling done.
  std::weak_ptr<DirectSetCatalogSync> weak = weak_from_this();

  const DirectSettings settings = store->directSettings();
  // Without a two-letter country there is nothing to ask for: a cached catalogue is removed and
  // the refresh ends ok without a request.
  if (country.size() != 2) {
    if (!settings.catalog) return finish(DirectSetCatalogStatus::ok(now), true, done);
    store->saveDirectSettings([](DirectSettings& direct) { direct.catalog.reset(); },
                              [weak, now, done] {
                                if (auto self = weak.lock())
                                  self->finish(DirectSetCatalogStatus::ok(now), true, done);
                              });
    return;
  }
  setStatus({DirectSetCatalogStatus::Kind::checking, {}, {}});
  std::optional<std::string> etag;
  // The ETag of another country's catalogue is not sent, since a "not modified" answer to it would
  // leave that catalogue in place.
  if (settings.catalog && settings.catalog->country == country) etag = settings.catalog->etag;

  // The worker gets copies and a shared transport, so it touches no member of the sync.
  queue_.runInBackground(
      [transport = transport_, country, etag] {
        CatalogFetch fetch;
        try {
          fetch.reply = transport->fetch(country, etag);
        } catch (const DirectSetCatalogFailure& failure) {
          // This type also derives from std::exception, so it has to be caught first, or its
          // finished text would be wrapped in the message below.
          fetch.failure = failure.what();
        } catch (const std::exception& error) {
          fetch.failure = tr("Сайт недоступен: %@", error.what());
        }
        return fetch;
      },
      [weak, now, country, done](CatalogFetch fetch) {
        auto self = weak.lock();
        if (!self) return;
        if (fetch.failure)
          return self->finish(DirectSetCatalogStatus::failed(*fetch.failure), false, done);
        if (!fetch.reply) return self->finish(DirectSetCatalogStatus::ok(now), true, done);
        CachedCatalog fresh;
        try {
          fresh = DirectSetCatalogParser::parse(
              DirectSetCatalogParser::catalogText(toString(fetch.reply->data)), self->keyring_.keys,
              country, fetch.reply->etag, now);
        } catch (const DirectSetCatalogError& error) {
          return self->finish(DirectSetCatalogStatus::failed(error.message()), false, done);
        }
        auto owner = self->store_.lock();
        if (!owner) return self->finish(DirectSetCatalogStatus::ok(now), true, done);
        const std::optional<CachedCatalog> cached = owner->directSettings().catalog;
        // fetchedAt is not compared, so an unchanged catalogue is not saved again and keeps its
        // earlier time.
        if (cached && cached->country == fresh.country && cached->sets == fresh.sets &&
            cached->etag == fresh.etag)
          return self->finish(DirectSetCatalogStatus::ok(now), true, done);
        owner->saveDirectSettings([fresh](DirectSettings& direct) { direct.catalog = fresh; },
                                  [weak, now, done] {
                                    if (auto later = weak.lock())
                                      later->finish(DirectSetCatalogStatus::ok(now), true, done);
                                  });
      });
}

}  // namespace pelorin
