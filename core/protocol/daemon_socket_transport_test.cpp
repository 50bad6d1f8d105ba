/*
 * Drives a DaemonSocketTransport over real sockets and checks what the caller of each request is
 * given: a response, or a failure with its text and code. FakeDaemon hands the transport one end
 * of a socket pair and keeps the other, through which a test reads request frames and answers
 * them. sendAsync turns the completion callback into a future, await bounds the wait for it, and
 * failureOf unwraps a failure. Connections are opened on the transport's writer thread, so
 * FakeDaemon's state is shared under its lock. Tests that set no LanguageScope expect the
 * transport's own texts in Russian.
 */
#include "core/protocol/daemon_socket_transport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/daemon_framing.h"
#include "core/protocol/helper_coding.h"
#include "core/socket/unix_line_connection.h"
#include "core/text/language_scope.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::daemon_socket_transport_test {
namespace {

using namespace std::chrono_literals;

// A daemon stand-in: each connection the transport opens is a socket pair
// whose far end the test reads request frames from and writes replies to.
class FakeDaemon {
 public:
  // The returned connector holds a plain pointer to this object, so the tests declare the daemon
  // before the transport, which makes the transport go first at the end of a test. The time-out is
  // ignored because a socket pair is connected from the start.
  DaemonSocketTransport::Connector connector() {
    return [this](std::optional<double>) -> std::shared_ptr<LineChannel> {
      std::lock_guard guard(lock_);
      // Thrown before any pair is made, so a refused connection leaves `far_` as it was and does
      // not count in connections().
      if (refuseWith_) throw Sockets::Failure("connect /run/pelorin/daemon.sock", *refuseWith_);
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::bad_alloc();
      // A fixed, small send buffer: how much a line may sit unread in the
      // socket must not hang on this machine's defaults.
      const int sendBuffer = 64 * 1024;
      ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
      // Stored before the near end is returned: by the time the transport can write, the test can
      // already find the far end. The index in `far_` is the order of opening, so 1 is the first
      // reconnection.
      far_.push_back(std::make_shared<UnixLineConnection>(FileDescriptor(fds[1])));
      opened_.notify_all();
      return std::make_shared<UnixLineConnection>(FileDescriptor(fds[0]));
    };
  }
  // Applies to connections opened from now on, so a test calls it before the first request is
  // sent.
  void refuse(int error) {
    std::lock_guard guard(lock_);
    refuseWith_ = error;
  }
  // The far end of a connection; the transport connects on a thread of its
  // own, so this waits for it.
  std::shared_ptr<UnixLineConnection> connection(std::size_t index) {
    std::unique_lock guard(lock_);
    // Waiting releases the lock, which lets the connector add the connection from its own thread.
    // The predicate is checked first, so a connection that is already there is returned at once.
    opened_.wait_for(guard, testlab::kWaitLimit, [&] { return far_.size() > index; });
    // When the wait ran out, at() throws and the test fails, instead of reading past the end of
    // the vector.
    return far_.at(index);
  }
  // Bytes written to a connection that its far end has not read.
  std::size_t unreadBytes(std::size_t index) {
    int bytes = 0;
    // On a stream socket FIONREAD gives the bytes queued at the end it is asked on, here the far
    // one, without taking them out.
    if (::ioctl(connection(index)->descriptor(), FIONREAD, &bytes) != 0) return 0;
    return static_cast<std::size_t>(bytes);
  }
  // Whether the transport shut its end of a connection.
  bool closedByTransport(std::size_t index) {
    // A time-out of 0 reports the present state without waiting. Only the hang-up is asked for, so
    // unread request bytes do not count as an answer; POLLHUP is reported by poll even though it
    // is not requested.
    pollfd entry{connection(index)->descriptor(), POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
  }
  std::size_t connections() {
    std::lock_guard guard(lock_);
    return far_.size();
  }
  // The next request frame on a connection. The transport's one writer
  // thread may still be busy with an earlier request (encoding a line of
  // megabytes takes seconds under the sanitizers), so this waits the lab's
  // full limit.
  DaemonFrame nextRequest(std::size_t index = 0) {
    auto line =
        connection(index)->readLine(std::chrono::duration<double>(testlab::kWaitLimit).count());
    if (!line) throw std::runtime_error("no request");
    return *DaemonFraming::decodeFrame(*line);
  }
  // The test picks the id, so it can answer out of order, late, or on a chosen connection.
  void reply(std::size_t index, std::uint64_t id, const HelperResponse& response) {
    send(index, DaemonFraming::encode(DaemonFrame::reply(id, HelperCoding::document(response))));
  }
  // Sends the text as it stands, which lets a test pass lines that are not valid frames.
  void send(std::size_t index, const std::string& line) { connection(index)->sendLine(line); }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  std::optional<int> refuseWith_;
  std::vector<std::shared_ptr<UnixLineConnection>> far_;
};

using Result = std::future<HelperTransportResult>;

Result sendAsync(DaemonSocketTransport& transport, HelperRequest request) {
  // The callback shares ownership of the promise, so a completion that arrives after the test gave
  // up still has something to fulfil. set_value throws when called twice, so a request may be
  // completed only once.
  auto promise = std::make_shared<std::promise<HelperTransportResult>>();
  Result result = promise->get_future();
  transport.send(std::move(request),
                 [promise](HelperTransportResult outcome) { promise->set_value(outcome); });
  return result;
}

HelperTransportResult await(Result& result) {
  // The limit makes a lost completion fail the test rather than hang it. Each result can be
  // awaited once, since get() empties the future.
  if (result.wait_for(testlab::kWaitLimit) != std::future_status::ready) {
    throw std::runtime_error("no result");
  }
  return result.get();
}

// Returns a copy because the result passed in is usually a temporary from await. A response in
// place of a failure throws, which gtest reports as a failed test.
HelperTransportFailure failureOf(const HelperTransportResult& result) {
  const auto* failure = std::get_if<HelperTransportFailure>(&result);
  if (!failure) throw std::runtime_error("a response, not a failure");
  return *failure;
}

HelperRequest snapshotRequest() {
  return HelperRequest{HelperRequest::Snapshot{}};
}

TEST(DaemonSocketTransport, MatchesRepliesToTheirRequestsInAnyOrder) {
  FakeDaemon daemon;
  auto transport = DaemonSocketTransport::fromConnector(daemon.connector(), nullptr);
  Result first = sendAsync(*transport, snapshotRequest());
  Result second = sendAsync(*transport, HelperRequest{HelperRequest::DisableAll{}});
  const DaemonFrame one = daemon.nextRequest();
  const DaemonFrame two = daemon.nextRequest();
  EXPECT_EQ(one.id, 1U);
  EXPECT_EQ(two.id, 2U);
  EXPECT_EQ(one.v, 1);
  // The replies go out in reverse and differ from each other, so matching by arrival would give
  // the first caller ok() and fail the test. The failure sent for request 1 is still a
  // HelperResponse: the daemon answered, so it is no transport failure.
  daemon.reply(0, 2, HelperResponse::ok());
  daemon.reply(0, 1, HelperResponse::failure("нет"));
  EXPECT_EQ(std::get<HelperResponse>(await(second)), HelperResponse::ok());
  EXPECT_EQ(std::get<HelperResponse>(await(first)), HelperResponse::failure("нет"));
  EXPECT_EQ(daemon.connections(), 1U);
}

TEST(DaemonSocketTransport, ConnectFailuresNameTheCauseInTheCurrentLanguage) {
  struct Case {
    int error;
    AppLanguage language;
    std::string text;
    std::optional<std::string> code;
  };
  // ENOENT and ECONNREFUSED share one code, as do EACCES and EPERM, while a time-out has a text
  // but no code. EIO shows the general case: the text then carries the failed operation and the
  // system's error text.
  const std::vector<Case> cases = {
      {ENOENT, AppLanguage::ru, "служба Пелорина не запущена (sudo systemctl start pelorin-daemon)",
       "notRunning"},
      {ECONNREFUSED, AppLanguage::en,
       "the Pelorin service is not running (sudo systemctl start pelorin-daemon)", "notRunning"},
      {EACCES, AppLanguage::ru,
       "нет доступа к службе Пелорина: добавьте пользователя в группу pelorin и войдите заново",
       "unauthorized"},
      {EPERM, AppLanguage::en,
       "no access to the Pelorin service: add your user to the pelorin group and sign in again",
       "unauthorized"},
      {ETIMEDOUT, AppLanguage::ru,
       "служба Пелорина не принимает соединения (перегружена или зависла): sudo systemctl "
       "restart pelorin-daemon",
       std::nullopt},
      {EIO, AppLanguage::en,
       "could not connect to the Pelorin service: connect /run/pelorin/daemon.sock: " +
           Sockets::errorText(EIO),
       std::nullopt},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.text);
    // Declared first in the loop body, so the language stays in force until the transport and the
    // daemon of this case are gone.
    LanguageScope language(entry.language);
    FakeDaemon daemon;
    daemon.refuse(entry.error);
    auto transport = DaemonSocketTransport::fromConnector(daemon.connector(), nullptr);
    Result result = sendAsync(*transport, snapshotRequest());
    EXPECT_EQ(failureOf(await(result)), (HelperTransportFailure{entry.text, entry.code}));
  }
}

TEST(DaemonSocketTransport, ErrorFrameWithoutIDFailsEveryWaitingRequestWithItsCode) {
  FakeDaemon daemon;
  auto transport = DaemonSocketTransport::fromConnector(daemon.connector(), nullptr);
  Result first = sendAsync(*transport, snapshotRequest());
  Result second = sendAsync(*transport, snapshotRequest());
  // Reading both frames first makes sure both requests are waiting on the connection when the
  // error frame arrives; sent earlier, it could meet only the first.
  daemon.nextRequest();
  daemon.nextRequest();
  daemon.send(0, DaemonFraming::encode(DaemonFrame::errorFrame(
                     std::nullopt, "busy", "Служба Пелорина занята: слишком много соединений")));
  const HelperTransportFailure busy{"Служба Пелорина занята: слишком много соединений", "busy"};
  EXPECT_EQ(failureOf(await(first)), busy);
  EXPECT_EQ(failureOf(await(second)), busy);
}

TEST(DaemonSocketTransport, GarbledReplyFailsOnlyTheRequestItNames) {
  FakeDaemon daemon;
  auto transport = DaemonSocketTransport::fromConnector(daemon.connector(), nullptr);
  Result first = sendAsync(*transport, snapshotRequest());
  Result second = sendAsync(*transport, snapshotRequest());
  daemon.nextRequest();
  daemon.nextRequest();
  // This line names no request, so nobody may fail because of it. The next one carries id 1 with
  // an unknown response case, which ends request 1 alone; request 2 must outlive both and still
  // get its reply on the same connection.
  daemon.send(0, "not json at all\n");
  daemon.send(0, "{\"id\":1,\"response\":{\"noSuchCase\":{}},\"v\":1}\n");
  EXPECT_EQ(failureOf(await(first)).description,
            "служба Пелорина ответила непонятно: обновите Пелорин");
  daemon.reply(0, 2, HelperResponse::ok());
  EXPECT_EQ(std::get<HelperResponse>(await(second)), HelperResponse::ok());
}

TEST(DaemonSocketTransport, TimeOutNamesWholeSecondsAndALateReplyIsDropped) {
  FakeDaemon daemon;
  auto transport =
      DaemonSocketTransport::fromConnector(daemon.connector(), [](const HelperRequest& request) {
        // 1.9 s is expected to read as 1 in the text, which shows that the seconds are cut and not
        // rounded up to 2. The other request gets 20 s so that it does not time out too.
        return request.as<HelperRequest::Snapshot>() ? 1.9 : 20.0;
      });
  Result late = sendAsync(*transport, snapshotRequest());
  EXPECT_EQ(failureOf(await(late)),
            (HelperTransportFailure{"служба не ответила за 1 с", std::nullopt}));
  daemon.nextRequest();
  // Nobody waits for id 1 any more. The reply must neither reach the next caller nor cost the
  // connection, which the checks of id 2 and of a single connection confirm.
  daemon.reply(0, 1, HelperResponse::ok());
  Result next = sendAsync(*transport, HelperRequest{HelperRequest::DisableAll{}});
  EXPECT_EQ(daemon.nextRequest().id, 2U);
  daemon.reply(0, 2, HelperResponse::ok());
  EXPECT_EQ(std::get<HelperResponse>(await(next)), HelperResponse::ok());
  EXPECT_EQ(daemon.connections(), 1U);
}

TEST(DaemonSocketTransport, ClosedConnectionFailsItsRequestsAndTheNextOneReconnects) {
  FakeDaemon daemon;
  auto transport = DaemonSocketTransport::fromConnector(daemon.connector(), nullptr);
  Result waiting = sendAsync(*transport, snapshotRequest());
  // Taking the frame first proves that the request went out on connection 0, so it is the close
  // that fails it.
  daemon.nextRequest();
  daemon.connection(0)->close();
  EXPECT_EQ(failureOf(await(waiting)),
            (HelperTransportFailure{"служба Пелорина перезапустилась или закрыла соединение",
                                    std::nullopt}));
  Result again = sendAsync(*transport, snapshotRequest());
  const DaemonFrame frame = daemon.nextRequest(1);
  EXPECT_EQ(frame.id, 2U);  // ids go on after a reconnection
  daemon.reply(1, 2, HelperResponse::ok());
  EXPECT_EQ(std::get<HelperResponse>(await(again)), HelperResponse::ok());
}

TEST(DaemonSocketTransport, ARefusedConnectionReportsTheDaemonsReasonNotTheFailedWrite) {
  // The daemon writes its refusal and closes before the request is written.
  auto connector = [](std::optional<double>) -> std::shared_ptr<LineChannel> {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::bad_alloc();
    // This end is destroyed when the lambda returns, so the transport gets a connection whose peer
    // has already gone. The line sent before stays readable in the socket: writing the request
    // fails, yet the reader can still fetch the reason, and kWriteFailureGrace gives it time to do
    // so.
    UnixLineConnection daemon{FileDescriptor(fds[1])};
    daemon.sendLine(DaemonFraming::encode(DaemonFrame::errorFrame(
        std::nullopt, "unauthorized",
        "Нет доступа к службе Пелорина: добавьте пользователя в группу pelorin")));
    return std::make_shared<UnixLineConnection>(FileDescriptor(fds[0]));
  };
  auto transport = DaemonSocketTransport::fromConnector(connector, nullptr);
  Result result = sendAsync(*transport, snapshotRequest());
  EXPECT_EQ(failureOf(await(result)),
            (HelperTransportFailure{
                "Нет доступа к службе Пелорина: добавьте пользователя в группу pelorin",
                "unauthorized"}));
}

TEST(DaemonSocketTransport, ADaemonThatNeverReadsCostsOnlyTheStuckRequest) {
  // The daemon accepts and never reads: a line far larger than the socket's
  // send buffer can never be written whole.
  FakeDaemon daemon;
  auto transport = DaemonSocketTransport::fromConnector(daemon.connector(),
                                                        [](const HelperRequest&) { return 2.0; });
  // 2 << 20 is 2,097,152 bytes, against the 64 KiB send buffer the connector asks for.
  HelperRequest big{HelperRequest::Hello{std::string(2 << 20, 'x'), std::nullopt}};
  Result stuck = sendAsync(*transport, big);
  EXPECT_EQ(failureOf(await(stuck)),
            (HelperTransportFailure{"служба не ответила за 2 с", std::nullopt}));
  // A connection holding part of a line is of no use and was closed. On a
  // loaded machine the time-out can come before the write began: then
  // nothing was sent and the connection may stay.
  const bool closed = daemon.closedByTransport(0);
  EXPECT_TRUE(closed || daemon.unreadBytes(0) == 0);
  // A closed connection sends the next request to a second one, index 1; otherwise connection 0 is
  // used again. The last check follows from this: two connections in the first case, one in the
  // second. The id is 2 either way, because the stuck request used up 1.
  const std::size_t next = closed ? 1 : 0;
  Result answered = sendAsync(*transport, snapshotRequest());
  const DaemonFrame frame = daemon.nextRequest(next);
  EXPECT_EQ(frame.id, 2U);
  daemon.reply(next, 2, HelperResponse::ok());
  EXPECT_EQ(std::get<HelperResponse>(await(answered)), HelperResponse::ok());
  EXPECT_EQ(daemon.connections(), next + 1);
}

TEST(DaemonSocketTransport, SocketPathIsUsedOnlyWhenItsHolderRunsAsTheExpectedUser) {
  testlab::TempDirectory folder;
  const std::string path = folder.file("d.sock");
  // A real listening socket is needed, since the check concerns the process that holds it, here
  // the test itself.
  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = Sockets::unixAddress(path);
  ASSERT_TRUE(address);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)),
            0);
  // Nothing accepts: a Unix stream connection is established once it is queued, and the three made
  // here fit in the backlog of 8.
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  const std::uint32_t us = ::geteuid();
  // Must differ from our own user, or the refusal would never happen: 65534, or 65533 when the
  // test itself runs as 65534.
  const std::uint32_t other = us == 65534 ? 65533 : 65534;

  struct Case {
    std::uint32_t expected;
    bool connects;
  };
  for (const Case& entry : {Case{us, true}, Case{other, false}}) {
    SCOPED_TRACE(entry.expected);
    auto connect = DaemonSocketTransport::socketConnector(path, entry.expected);
    if (entry.connects) {
      EXPECT_FALSE(connect(1.0)->isClosed());
      continue;
    }
    try {
      connect(1.0);
      ADD_FAILURE() << "connected to a socket of another user";
    } catch (const HelperTransportFailure& failure) {
      // The text names the user found at the socket (`us`), not the one expected, and speaks of
      // root whatever number was asked for.
      EXPECT_EQ(failure.description, "сокет " + path + " держит не служба Пелорина (процесс " +
                                         "пользователя " + std::to_string(us) +
                                         ", а не root): запросы туда не отправляются");
    }
  }
  // Through the transport the refusal reaches the caller; nothing is sent.
  auto transport = DaemonSocketTransport::fromSocketPath(path, nullptr, other);
  Result refused = sendAsync(*transport, snapshotRequest());
  EXPECT_NE(failureOf(await(refused)).description.find("а не root"), std::string::npos);
}

TEST(DaemonSocketTransport, StandardTimeOutsByRequest) {
  // One request for each step of the rule; the snapshot stands for everything else.
  EXPECT_EQ(DaemonSocketTransport::defaultTimeout(HelperRequest{HelperRequest::PrepareUninstall{}}),
            60);
  EXPECT_EQ(DaemonSocketTransport::defaultTimeout(HelperRequest{HelperRequest::DisableAll{}}), 30);
  EXPECT_EQ(DaemonSocketTransport::defaultTimeout(snapshotRequest()), 20);
}

}  // namespace
}  // namespace pelorin::daemon_socket_transport_test
