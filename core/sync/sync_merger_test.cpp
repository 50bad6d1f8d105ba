/*
 * Runs the merge by letting simulated computers exchange one shared document held in memory. A
 * computer carries its configuration, secrets and clock from pass to pass: a pass reads the site,
 * merges, stores the outcome, and writes a document back when the merge hands one out. After such
 * a write the sync book is updated through uploadedResult, and that book is the base of the next
 * pass, so the order of passes decides who wins. Tests that need one exact state call merge
 * directly or plant stamps in the book first.
 */
#include "core/sync/sync_merger.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/text/language_scope.h"

namespace pelorin::sync_merger_test {
namespace {

constexpr const char* kServerKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
// Two different private keys, so that a check on beta can tell its own key from alpha's after a
// shared exit was applied.
constexpr const char* kPrivateKeyA = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
constexpr const char* kPrivateKeyB = "GHxAdpP9C+kzQMUjEDTCO2SjoQmk9bp2TXQbC4jtJJB=";

// The ids ascend in the order office, lab, exit. The conflict text test depends on this, because
// it lists kLab before kOffice and expects the text of kOffice first.
const UUID kOffice = *UUID::parse("10000000-0000-4000-8000-000000000001");
const UUID kLab = *UUID::parse("20000000-0000-4000-8000-000000000002");
const UUID kExit = *UUID::parse("30000000-0000-4000-8000-000000000003");

// Two profiles built with the same id differ only in the name and host passed in. The password is
// not part of the profile; Computer::addProfile keeps it in the secrets.
InternalProfile makeProfile(const UUID& id, const std::string& name, const std::string& host) {
  InternalProfile profile;
  profile.id = id;
  profile.name = name;
  profile.host = host;
  profile.username = "alice";
  return profile;
}

// The tunnel address is deliberately not empty: the tests check that it is blank in the shared
// record and that another computer gets a different one.
ExitProfile makeExit(const UUID& id, const std::string& name) {
  ExitProfile exit;
  exit.id = id;
  exit.name = name;
  exit.endpointHost = "198.51.100.20";
  exit.serverPublicKey = kServerKey;
  exit.tunnelAddress = "10.66.66.7/32";
  exit.dnsServers = {"1.1.1.1"};
  return exit;
}

// The site as one in-memory copy of the document; what a pass reads.
struct InMemorySite {
  std::optional<SyncDocument> document;
  // Matters only while there is no document, since read() looks at the document first. A write
  // therefore ends the erased state without resetting this flag.
  bool erased = false;
  // Counts the uploads made by Computer::pass, so a test can show that further passes wrote
  // nothing. Changing the document by hand does not count.
  int writes = 0;

  SyncFileState read() const {
    if (document) return SyncFileState::ofDocument(*document);
    return SyncFileState::of(erased ? SyncFileState::Kind::erased : SyncFileState::Kind::missing);
  }
};

// One computer with its own configuration and secrets, running passes as
// the client does: merge, store, upload, then the after-upload status.
struct Computer {
  // Sent as the computer of each request. It ends up in the shared records and settles ties of
  // equal revision and time.
  std::string name;
  PelorinConfiguration configuration;
  SecretsBundle secrets;
  // Each computer has its own clock, and all start at the same second. The first pass moves it by
  // ten seconds before merging, so that pass runs at 1750000010.
  TimePoint clock = fromSecondsSince1970(1750000000);

  explicit Computer(std::string computerName) : name(std::move(computerName)) {
    configuration.iCloud.enabled = true;
    configuration.iCloud.started = true;
    configuration.iCloud.transport = SyncTransportKind::server;
  }

  // A synced profile needs its entry in the configuration and its id in the sync list. An empty
  // password leaves no secrets entry at all, which is the state in which the merge withholds the
  // profile from upload.
  void addProfile(const InternalProfile& profile, const std::string& password) {
    configuration.profiles.push_back(profile);
    configuration.iCloud.profiles.push_back(profile.id);
    if (!password.empty()) secrets.internals[profile.id] = InternalSecrets{password};
  }
  // Unlike addProfile, this stores a secrets entry even when the keys are empty.
  void addExit(const ExitProfile& exit, const std::string& privateKey,
               const std::string& presharedKey = "") {
    configuration.exits.push_back(exit);
    configuration.iCloud.exits.push_back(exit.id);
    secrets.exits[exit.id] = ExitSecrets{privateKey, presharedKey};
  }
  // Takes the id of either kind of connection, as erasing an absent key from a map does nothing.
  // The shared copy learns of the deletion only with the next pass(), which puts the tombstone
  // there.
  void deleteConnection(const UUID& id) {
    configuration.removeProfile(id);
    secrets.internals.erase(id);
    secrets.exits.erase(id);
  }

  // Returns the state after the upload when there was one, so a caller sees agreed or conflict
  // here rather than waitingUpload; tests of the waiting state call merge themselves. The uploaded
  // ids are still in the returned result.
  SyncMergeResult pass(InMemorySite& site, bool replace = false) {
    // Time moves before the merge, so a change made since the last pass gets a later time than
    // that pass had.
    clock += std::chrono::seconds(10);
    SyncMergeRequest request{configuration, secrets, site.read(),    name,
                             clock,         replace, TimeZone::utc()};
    SyncMergeResult result = SyncMerger::merge(request);
    // Stored whether or not a document follows: a computer that only adopts shared records gets
    // them here and uploads nothing.
    configuration = result.configuration;
    secrets = result.secrets;
    if (result.document) {
      site.document = result.document;
      ++site.writes;
      // Changes the book, for example the agreement date, so the configuration is taken a second
      // time. The secrets were already stored above.
      result = SyncMerger::uploadedResult(result, clock, TimeZone::utc());
      configuration = result.configuration;
    }
    return result;
  }
};

using Phase = SyncPhase::Kind;

// Without a readable document the merge must hand back the configuration unchanged and offer
// nothing to upload, whatever the reason. Each reason still has its own phase, and the profile's
// badge turns to blocked.
TEST(SyncMerger, OffAndFileStatesWithoutDocument) {
  Computer alpha("alpha");
  alpha.addProfile(makeProfile(kOffice, "Office", "vpn.example.com"), "pw");
  alpha.configuration.iCloud.enabled = false;
  SyncMergeRequest request{alpha.configuration, alpha.secrets, SyncFileState{}, "alpha",
                           alpha.clock,         false,         TimeZone::utc()};
  SyncMergeResult off = SyncMerger::merge(request);
  EXPECT_EQ(off.status, ICloudSyncStatus::off());
  EXPECT_FALSE(off.document);
  EXPECT_EQ(off.configuration, alpha.configuration);

  // Only the request's copy is switched on; alpha itself stays off, so later comparisons are made
  // against the request.
  request.configuration.iCloud.enabled = true;
  LanguageScope russian(AppLanguage::ru);
  const std::vector<std::pair<SyncFileState, Phase>> states = {
      {SyncFileState::offline("timeout"), Phase::offline},
      {SyncFileState::of(SyncFileState::Kind::signedOut), Phase::signedOut},
      {SyncFileState::of(SyncFileState::Kind::needsKey), Phase::needsKey},
      {SyncFileState::of(SyncFileState::Kind::wrongKey), Phase::wrongKey},
      {SyncFileState::of(SyncFileState::Kind::unreadable), Phase::unreadable},
  };
  for (const auto& [state, phase] : states) {
    request.file = state;
    SyncMergeResult result = SyncMerger::merge(request);
    EXPECT_EQ(result.status.phase.kind, phase);
    EXPECT_EQ(result.status.badges.at(kOffice), SyncBadge::blocked);
    EXPECT_FALSE(result.document);
    EXPECT_FALSE(result.remoteApplied);
    EXPECT_EQ(result.configuration, request.configuration);
  }
  // The dots at the end of the reason are trimmed: "timeout..." appears as "timeout" followed by
  // the single full stop of the sentence.
  request.file = SyncFileState::offline("timeout...");
  EXPECT_EQ(SyncMerger::merge(request).status.line,
            "Сайт Пелорина недоступен: timeout. Сверка повторится позже");
}

TEST(SyncMerger, FirstUploadAndAdoptionOnASecondComputer) {
  InMemorySite site;
  Computer alpha("alpha");
  alpha.addProfile(makeProfile(kOffice, "Office", "vpn.example.com"), "pw");
  alpha.addProfile(makeProfile(kLab, "Lab", "lab.example.com"), "");  // no password stored
  alpha.addExit(makeExit(kExit, "Amsterdam"), kPrivateKeyA, "");
  alpha.configuration.directList.addresses = {"203.0.113.0/24"};
  alpha.configuration.direct.comments = {{"203.0.113.0/24", "printers"}, {"gone.example", "x"}};

  // Merged by hand and not stored, so the waiting state can be seen. alpha.pass below starts again
  // from the same configuration and does the real upload.
  SyncMergeRequest first{alpha.configuration, alpha.secrets, site.read(),    "alpha",
                         alpha.clock,         false,         TimeZone::utc()};
  SyncMergeResult waiting = SyncMerger::merge(first);
  EXPECT_EQ(waiting.status.phase.kind, Phase::waitingUpload);
  EXPECT_EQ(waiting.uploaded, (std::set<UUID>{kOffice, kExit})) << "no password, no upload";
  ASSERT_TRUE(waiting.document);
  EXPECT_EQ(waiting.document->profiles.size(), 1u);
  EXPECT_EQ(waiting.document->exits[0].profile->tunnelAddress, "");
  EXPECT_EQ(waiting.document->directList.comments,
            (std::map<std::string, std::string>{{"203.0.113.0/24", "printers"}}))
      << "comments of entries no longer listed are not sent";
  // Ids in the uploaded set turn to pending and the others keep the badge they had. The withheld
  // kLab thus stays synced although it is not in the document.
  const ICloudSyncStatus pending =
      SyncMerger::waitingStatus(waiting.status.badges, waiting.uploaded);
  EXPECT_EQ(pending.badges.at(kOffice), SyncBadge::pending);
  EXPECT_EQ(pending.badges.at(kLab), SyncBadge::synced);

  SyncMergeResult uploaded = alpha.pass(site);
  EXPECT_EQ(uploaded.status.phase.kind, Phase::agreed);
  EXPECT_TRUE(alpha.configuration.iCloud.lastAgreedAt);

  // Beta starts with no connections and an empty book, so everything in the shared copy is new to
  // it.
  Computer beta("beta");
  SyncMergeResult adopted = beta.pass(site);
  EXPECT_TRUE(adopted.remoteApplied);
  EXPECT_FALSE(adopted.document) << "nothing to upload after adopting";
  EXPECT_EQ(adopted.status.phase.kind, Phase::agreed);
  EXPECT_EQ(beta.configuration.iCloud.lastAgreedAt, wholeSeconds(beta.clock));
  ASSERT_TRUE(beta.configuration.profile(kOffice));
  EXPECT_EQ(beta.secrets.internals.at(kOffice).password, "pw");
  ASSERT_TRUE(beta.configuration.exit(kExit));
  // The shared record has an empty tunnel address, so the adopting side fills in one of its own.
  // It ends in .2 here, while alpha's ends in .7.
  EXPECT_EQ(beta.configuration.exit(kExit)->tunnelAddress, "10.66.66.2/32");
  EXPECT_EQ(beta.secrets.exits.at(kExit).privateKey, "") << "private keys never travel";
  // Adopted connections are also entered in the sync list, so that later edits made on beta travel
  // back.
  EXPECT_EQ(beta.configuration.iCloud.profiles, std::vector<UUID>{kOffice});
  EXPECT_EQ(beta.configuration.iCloud.exits, std::vector<UUID>{kExit});
  EXPECT_EQ(beta.configuration.directList.addresses, std::vector<std::string>{"203.0.113.0/24"});
  EXPECT_EQ(beta.configuration.direct.comments.at("203.0.113.0/24"), "printers");
  EXPECT_FALSE(beta.configuration.profile(kLab));

  // A second pass on both changes nothing and writes nothing.
  const int writes = site.writes;
  EXPECT_FALSE(beta.pass(site).document);
  EXPECT_FALSE(alpha.pass(site).document);
  EXPECT_EQ(site.writes, writes);
}

// Cases where two computers change the same records between passes; each
// row is run from a fresh pair that has agreed on one profile and one exit.
struct TwoComputerCase {
  const char* name;
  // Runs after both sides agreed and before any further pass, so edits made to both computers here
  // are concurrent: neither has seen the other's.
  std::function<void(Computer& alpha, Computer& beta)> change;
  // The order of calls is part of the case. A change needs a pass on its own side and then one on
  // the other; a side that passed first needs another pass to see what the later one wrote.
  std::function<void(Computer& alpha, Computer& beta, InMemorySite& site)> passes;
  std::function<void(const Computer& alpha, const Computer& beta, const InMemorySite& site)> check;
};

TEST(SyncMerger, TwoComputerCases) {
  LanguageScope russian(AppLanguage::ru);
  const std::vector<TwoComputerCase> cases = {
      {"an edit on one side reaches the other",
       [](Computer& alpha, Computer&) { alpha.configuration.profile(kOffice)->name = "HQ"; },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         alpha.pass(site);
         EXPECT_TRUE(beta.pass(site).remoteApplied);
       },
       [](const Computer&, const Computer& beta, const InMemorySite&) {
         EXPECT_EQ(beta.configuration.profile(kOffice)->name, "HQ");
       }},
      {"concurrent edits: the later pass wins, the other adopts it",
       [](Computer& alpha, Computer& beta) {
         alpha.configuration.profile(kOffice)->name = "Alpha's";
         beta.configuration.profile(kOffice)->name = "Beta's";
       },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         alpha.pass(site);
         // Beta's book still has revision 1 while the shared copy is at 2 from alpha's edit. The
         // winner goes one above the greater, which gives the 3 checked below. Only the office
         // profile is uploaded, as the exit did not change.
         SyncMergeResult later = beta.pass(site);
         EXPECT_EQ(later.uploaded, std::set<UUID>{kOffice});
         alpha.pass(site);
       },
       [](const Computer& alpha, const Computer& beta, const InMemorySite& site) {
         EXPECT_EQ(alpha.configuration.profile(kOffice)->name, "Beta's");
         EXPECT_EQ(beta.configuration.profile(kOffice)->name, "Beta's");
         EXPECT_EQ(site.document->profiles[0].revision, 3);
         EXPECT_EQ(site.document->profiles[0].computer, "beta");
       }},
      {"a deletion travels as a tombstone",
       [](Computer& alpha, Computer&) { alpha.deleteConnection(kOffice); },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         alpha.pass(site);
         beta.pass(site);
       },
       [](const Computer&, const Computer& beta, const InMemorySite& site) {
         EXPECT_FALSE(beta.configuration.profile(kOffice));
         EXPECT_FALSE(beta.secrets.internals.contains(kOffice));
         EXPECT_FALSE(beta.configuration.iCloud.listsProfile(kOffice));
         // The stamp outlives the connection: beta's book keeps the id with a fixed fingerprint
         // that marks a deletion.
         EXPECT_EQ(beta.configuration.iCloud.stamps.at(kOffice).fingerprint, "deleted");
         ASSERT_EQ(site.document->profiles.size(), 1u);
         EXPECT_TRUE(site.document->profiles[0].deleted) << "the tombstone stays";
       }},
      {"an exit deleted on one side is gone on the other",
       [](Computer& alpha, Computer&) { alpha.deleteConnection(kExit); },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         alpha.pass(site);
         beta.pass(site);
       },
       [](const Computer&, const Computer& beta, const InMemorySite&) {
         EXPECT_FALSE(beta.configuration.exit(kExit));
         EXPECT_FALSE(beta.secrets.exits.contains(kExit));
       }},
      {"a tombstone loses against a later local change",
       [](Computer& alpha, Computer& beta) {
         alpha.deleteConnection(kOffice);
         beta.configuration.profile(kOffice)->name = "Kept";
       },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         alpha.pass(site);
         // Beta's edit is newer than the tombstone it meets, so the record goes up again as a live
         // one. Alpha's second pass then recreates the profile it had deleted.
         EXPECT_EQ(beta.pass(site).uploaded, std::set<UUID>{kOffice});
         alpha.pass(site);
       },
       [](const Computer& alpha, const Computer& beta, const InMemorySite&) {
         EXPECT_EQ(beta.configuration.profile(kOffice)->name, "Kept");
         ASSERT_TRUE(alpha.configuration.profile(kOffice));
         EXPECT_EQ(alpha.configuration.profile(kOffice)->name, "Kept");
       }},
      {"a connection taken out of sync here is removed elsewhere",
       [](Computer& alpha, Computer&) { std::erase(alpha.configuration.iCloud.profiles, kOffice); },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         // For the other computers, leaving the sync list has the same effect as a deletion. Only
         // the computer that took the connection out keeps it.
         alpha.pass(site);
         beta.pass(site);
       },
       [](const Computer& alpha, const Computer& beta, const InMemorySite&) {
         EXPECT_TRUE(alpha.configuration.profile(kOffice)) << "stays where it was taken out";
         EXPECT_FALSE(beta.configuration.profile(kOffice));
       }},
      {"a shared exit applied over a local one keeps the tunnel address and key",
       [](Computer& alpha, Computer& beta) {
         alpha.configuration.exit(kExit)->mtu = 1380;
         // The tunnel address and private key are not in the shared form, so changing them must
         // not count as a local edit. If it did, beta, passing later, would win and alpha's new
         // mtu would be lost.
         beta.configuration.exit(kExit)->tunnelAddress = "10.66.66.9/32";
         beta.secrets.exits[kExit].privateKey = kPrivateKeyB;
       },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         alpha.pass(site);
         beta.pass(site);
       },
       [](const Computer&, const Computer& beta, const InMemorySite&) {
         EXPECT_EQ(beta.configuration.exit(kExit)->mtu, 1380);
         EXPECT_EQ(beta.configuration.exit(kExit)->tunnelAddress, "10.66.66.9/32");
         EXPECT_EQ(beta.secrets.exits.at(kExit).privateKey, kPrivateKeyB);
       }},
      {"replace mode: this side wins and what is not here becomes a tombstone",
       [](Computer&, Computer& beta) {
         beta.deleteConnection(kExit);
         beta.configuration.profile(kOffice)->name = "Replaced";
       },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         // Alpha's edit reaches the shared copy before beta passes, so beta meets a version it has
         // never seen and still has to overwrite it.
         alpha.configuration.profile(kOffice)->name = "Newer on alpha";
         alpha.pass(site);
         beta.pass(site, /*replace=*/true);
         alpha.pass(site);
       },
       [](const Computer& alpha, const Computer&, const InMemorySite& site) {
         EXPECT_EQ(alpha.configuration.profile(kOffice)->name, "Replaced");
         EXPECT_FALSE(alpha.configuration.exit(kExit));
         EXPECT_TRUE(site.document->exits[0].deleted);
       }},
      {"an incoming profile without password is a conflict",
       [](Computer& alpha, Computer&) {
         alpha.addProfile(makeProfile(kLab, "Lab", "lab.example.com"), "");
       },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         alpha.pass(site);
         // Alpha never uploads a profile it has no password for: put one in
         // the shared copy by hand, as an older program might have.
         SyncProfileRecord record{kLab,  1,       fromSecondsSince1970(1750000000),
                                  false, "gamma", makeProfile(kLab, "Lab", "lab.example.com"),
                                  ""};
         // Added after alpha's pass, straight into the stored document, so that beta is the first
         // to read it.
         site.document->profiles.push_back(record);
         SyncMergeResult result = beta.pass(site);
         EXPECT_EQ(result.status.phase.kind, Phase::conflict);
         EXPECT_EQ(result.status.line, "Укажите пароль");
         EXPECT_EQ(result.status.badges.count(kLab), 0u) << "not here, so no badge";
       },
       [](const Computer&, const Computer& beta, const InMemorySite&) {
         EXPECT_FALSE(beta.configuration.profile(kLab));
         // The conflict is kept in the book under the record's id even though no such connection
         // exists here, so it can still be reported after the pass.
         EXPECT_EQ(beta.configuration.iCloud.conflicts.at(kLab), "Укажите пароль");
       }},
      {"a password missing here is filled from the shared copy",
       [](Computer&, Computer& beta) { beta.secrets.internals.erase(kOffice); },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         // The missing password must cause neither an upload with an empty one nor a tombstone.
         // This same pass fills it in from the shared copy, as beta does not pass again before the
         // check.
         EXPECT_FALSE(beta.pass(site).document) << "a profile without password is withheld";
         alpha.pass(site);
       },
       [](const Computer&, const Computer& beta, const InMemorySite&) {
         EXPECT_EQ(beta.secrets.internals.at(kOffice).password, "pw");
       }},
      {"direct list and choices travel",
       [](Computer& alpha, Computer&) {
         // The capital letter is intended: the domain arrives on beta in lower case.
         alpha.configuration.directList.domains = {"Example.org"};
         alpha.configuration.direct.enabledCatalogSets = {"ru-banks"};
       },
       [](Computer& alpha, Computer& beta, InMemorySite& site) {
         alpha.pass(site);
         beta.pass(site);
       },
       [](const Computer&, const Computer& beta, const InMemorySite& site) {
         EXPECT_EQ(beta.configuration.directList.domains, std::vector<std::string>{"example.org"});
         EXPECT_EQ(beta.configuration.direct.enabledCatalogSets,
                   std::vector<std::string>{"ru-banks"});
         // Beta adopted the list without uploading it as its own, so the record still names alpha
         // as its source.
         EXPECT_EQ(site.document->directList.computer, "alpha");
       }},
  };

  for (const TwoComputerCase& c : cases) {
    SCOPED_TRACE(c.name);
    InMemorySite site;
    Computer alpha("alpha");
    alpha.addProfile(makeProfile(kOffice, "Office", "vpn.example.com"), "pw");
    alpha.addExit(makeExit(kExit, "Amsterdam"), kPrivateKeyA, "");
    Computer beta("beta");
    // Both clocks move in steps of ten seconds, so an offset of one keeps alpha's and beta's
    // passes from ever falling on the same time. Without it some cases could be settled by
    // computer name instead of time.
    beta.clock += std::chrono::seconds(1);
    // Alpha uploads and beta adopts, which leaves both books agreeing on the same records before
    // the case changes anything.
    alpha.pass(site);
    beta.pass(site);
    ASSERT_TRUE(beta.configuration.profile(kOffice));
    // Adoption leaves the private key empty, so beta gets its own here.
    beta.secrets.exits[kExit].privateKey = kPrivateKeyB;
    c.change(alpha, beta);
    c.passes(alpha, beta, site);
    c.check(alpha, beta, site);
  }
}

// Records of equal revision and time: the greater computer name wins, then
// the greater fingerprint; equal fingerprints are no conflict.
TEST(SyncMerger, TiesAreSettledByComputerThenFingerprint) {
  struct Tie {
    const char* remoteComputer;
    const char* localComputer;
    bool remoteWins;
  };
  // Names compare as text, so "zeta" beats "alpha". Both directions are run to show that the name
  // decides and not the local or remote side.
  for (const Tie& tie : std::vector<Tie>{{"zeta", "alpha", true}, {"alpha", "zeta", false}}) {
    Computer local(tie.localComputer);
    local.addProfile(makeProfile(kOffice, "Local", "vpn.example.com"), "pw");
    // The time of the coming pass, which moves the clock by the same ten seconds.
    const TimePoint when = wholeSeconds(local.clock + std::chrono::seconds(10));
    // The stamp carries the fingerprint of the profile as it stands, so the merge sees no new
    // local edit and keeps revision 2. A different fingerprint would raise the revision, and there
    // would be no tie.
    local.configuration.iCloud.stamps[kOffice] = SyncStamp{
        2, when, tie.localComputer,
        SyncFingerprint::internalFingerprint(*local.configuration.profile(kOffice), "pw")};
    SyncDocument shared;
    shared.profiles.push_back(SyncProfileRecord{kOffice, 2, when, false, tie.remoteComputer,
                                                makeProfile(kOffice, "Remote", "vpn.example.com"),
                                                "pw"});
    InMemorySite site{shared};
    local.pass(site);
    EXPECT_EQ(local.configuration.profile(kOffice)->name, tie.remoteWins ? "Remote" : "Local")
        << tie.remoteComputer << " against " << tie.localComputer;
  }
  // Same computer name: the fingerprint text decides, the same way on both sides.
  Computer local("same");
  local.addProfile(makeProfile(kOffice, "Local", "vpn.example.com"), "pw");
  const TimePoint when = wholeSeconds(local.clock + std::chrono::seconds(10));
  const std::string localFingerprint =
      SyncFingerprint::internalFingerprint(*local.configuration.profile(kOffice), "pw");
  local.configuration.iCloud.stamps[kOffice] = SyncStamp{2, when, "same", localFingerprint};
  SyncProfileRecord remote{
      kOffice, 2, when, false, "same", makeProfile(kOffice, "Remote", "vpn.example.com"), "pw"};
  // Computed rather than written down, so the test holds whichever of the two fingerprints is the
  // greater text.
  const bool remoteGreater = remote.fingerprint() > localFingerprint;
  InMemorySite site{SyncDocument{{remote}, {}, {}}};
  local.pass(site);
  EXPECT_EQ(local.configuration.profile(kOffice)->name, remoteGreater ? "Remote" : "Local");
}

TEST(SyncMerger, RevisionsNeverOverflow) {
  EXPECT_EQ(SyncMerger::nextRevision(3, 7), 8);
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(SyncMerger::nextRevision(largest, 1), largest);
  // Negative revisions follow the same rule: the greater of the two is -5, and one above it is -4.
  // The result is not raised to zero.
  EXPECT_EQ(SyncMerger::nextRevision(std::numeric_limits<std::int64_t>::min(), -5), -4);

  Computer local("alpha");
  local.addProfile(makeProfile(kOffice, "Local", "vpn.example.com"), "pw");
  // The fingerprint "old" does not match the profile, so the merge takes it as edited here. Its
  // new revision would be one above the largest value and is held at the largest, equal to the
  // shared one. The time then decides, and the shared record's lies at the epoch.
  local.configuration.iCloud.stamps[kOffice] = SyncStamp{5, {}, "alpha", "old"};
  SyncDocument shared;
  shared.profiles.push_back(SyncProfileRecord{kOffice, largest, fromSecondsSince1970(0), false,
                                              "beta", makeProfile(kOffice, "R", "vpn.example.com"),
                                              "pw"});
  InMemorySite site{shared};
  local.pass(site);
  EXPECT_EQ(site.document->profiles[0].revision, largest);
  EXPECT_EQ(site.document->profiles[0].profile->name, "Local") << "the later time decides";
}

TEST(SyncMerger, UnsortedRemoteRecordsNeedNoUpload) {
  InMemorySite site;
  Computer alpha("alpha");
  alpha.addProfile(makeProfile(kLab, "Lab", "lab.example.com"), "pw");
  alpha.addProfile(makeProfile(kOffice, "Office", "vpn.example.com"), "pw");
  alpha.pass(site);
  // Whatever order the upload had, the two records now stand the other way round. The merge has to
  // compare them by content, or a mere difference in order would cause an upload.
  std::reverse(site.document->profiles.begin(), site.document->profiles.end());
  EXPECT_FALSE(alpha.pass(site).document);
}

// An erased copy is no order to delete: alpha's profile is offered for upload again, as with a
// site that never had a document.
TEST(SyncMerger, ErasedCopyIsWrittenAnew) {
  InMemorySite site;
  site.erased = true;
  Computer alpha("alpha");
  alpha.addProfile(makeProfile(kOffice, "Office", "vpn.example.com"), "pw");
  SyncMergeRequest request{alpha.configuration, alpha.secrets, site.read(),    "alpha",
                           alpha.clock,         false,         TimeZone::utc()};
  SyncMergeResult result = SyncMerger::merge(request);
  EXPECT_EQ(result.status.phase.kind, Phase::waitingUpload);
  EXPECT_EQ(result.uploaded, std::set<UUID>{kOffice});
  ASSERT_TRUE(result.document);
}

// Builds the result by hand, as uploadedResult works from the book in the result's configuration.
// With conflicts left, the old agreement date stays; without them, the upload time becomes the new
// one.
TEST(SyncMerger, ConflictsStayAfterUploadAndKeepTheAgreementDate) {
  SyncMergeResult result;
  result.configuration.iCloud.lastAgreedAt = fromSecondsSince1970(100);
  result.configuration.iCloud.conflicts = {{kLab, "second"}, {kOffice, "first"}};
  result.configuration.iCloud.directConflict = "direct";
  SyncMergeResult after =
      SyncMerger::uploadedResult(result, fromSecondsSince1970(500.7), TimeZone::utc());
  // Texts are joined by line breaks in id order, kOffice before kLab, with the direct list's
  // conflict last.
  EXPECT_EQ(after.status.phase, SyncPhase::conflict("first\nsecond\ndirect"));
  EXPECT_EQ(after.configuration.iCloud.lastAgreedAt, fromSecondsSince1970(100));
  // The earlier call took the result by value, so the same one can be reused with its conflicts
  // cleared.
  result.configuration.iCloud.conflicts.clear();
  result.configuration.iCloud.directConflict.reset();
  after = SyncMerger::uploadedResult(result, fromSecondsSince1970(500.7), TimeZone::utc());
  // The upload time is cut to whole seconds, 500.7 to 500, in both the phase and the book.
  EXPECT_EQ(after.status.phase, SyncPhase::agreed(fromSecondsSince1970(500)));
  EXPECT_EQ(after.configuration.iCloud.lastAgreedAt, fromSecondsSince1970(500));
}

}  // namespace
}  // namespace pelorin::sync_merger_test
