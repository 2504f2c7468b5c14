// The pure parts of keltoctl serve: who may ask what, how requests are
// framed, how streams and deadlines are kept, how changes are paced, and how
// the listening address is read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "keltoctl/serve/access_token.h"
#include "keltoctl/serve/connection_deadlines.h"
#include "keltoctl/serve/event_hub.h"
#include "keltoctl/serve/listen_address.h"
#include "keltoctl/serve/request_framing.h"
#include "keltoctl/serve/request_guard.h"
#include "keltoctl/serve/stream_tickets.h"
#include "keltoctl/serve/update_pacer.h"

namespace keltoctl::serve {
namespace {

GuardSettings Settings(const char* listen, int port) {
  GuardSettings settings;
  std::string reason;
  EXPECT_TRUE(ParseListenAddress(listen, &settings.address, &reason)) << reason;
  settings.address.port = port;
  settings.machine_name = "plant-7";
  return settings;
}

RequestFacts Facts(std::string_view host, bool writes = false) {
  RequestFacts facts;
  facts.host = host;
  facts.writes = writes;
  return facts;
}

int StatusFor(const GuardSettings& settings, RequestFacts request) {
  return CheckRequest(settings, request).status;
}

TEST(RequestGuard, HostMustNameTheListeningAddress) {
  const GuardSettings loopback = Settings("127.0.0.1:7070", 7070);
  for (const char* host : {"127.0.0.1:7070", "localhost:7070", "LOCALHOST:7070"}) {
    EXPECT_EQ(StatusFor(loopback, Facts(host)), 0) << host;
  }
  // A page of another site whose name was rebound to 127.0.0.1 sends its
  // own name; so does anything that only guesses the port.
  for (const char* host : {"", "evil.example:7070", "127.0.0.1:7071", "127.0.0.1", "plant-7:7070",
                           "127.0.0.1:7070x", "127.0.0.2:7070", "[::1]:7070"}) {
    EXPECT_EQ(StatusFor(loopback, Facts(host)), 403) << host;
  }
  const GuardSettings v6 = Settings("[::1]:80", 80);
  EXPECT_EQ(StatusFor(v6, Facts("[::1]")), 0);
  EXPECT_EQ(StatusFor(v6, Facts("[::1]:80")), 0);
  EXPECT_EQ(StatusFor(v6, Facts("[::2]:80")), 403);

  const GuardSettings everywhere = Settings("0.0.0.0:7070", 7070);
  for (const char* host :
       {"192.168.1.20:7070", "[fe80::1]:7070", "plant-7:7070", "localhost:7070"}) {
    EXPECT_EQ(StatusFor(everywhere, Facts(host)), 0) << host;
  }
  EXPECT_EQ(StatusFor(everywhere, Facts("evil.example:7070")), 403);

  // Behind a proxy: the public name as the proxy passes it, and its origin.
  GuardSettings proxied = Settings("127.0.0.1:7070", 7070);
  proxied.public_hosts = {"plant.example"};
  proxied.allow_set = true;
  EXPECT_EQ(StatusFor(proxied, Facts("PLANT.example")), 0);
  EXPECT_EQ(StatusFor(proxied, Facts("plant.example:7070")), 403);
  RequestFacts write = Facts("plant.example", true);
  write.origin = "https://plant.example";
  EXPECT_EQ(StatusFor(proxied, write), 0);
  write.origin = "https://127.0.0.1:7070";
  EXPECT_EQ(StatusFor(proxied, write), 403);
}

TEST(RequestGuard, TokenIsNeededWhenSetInAnyOfThreeWays) {
  GuardSettings settings = Settings("0.0.0.0:7070", 7070);
  settings.token = "0123456789abcdef0123";
  const RequestFacts bare = Facts("10.0.0.1:7070");
  EXPECT_EQ(StatusFor(settings, bare), 401);
  RequestFacts request = bare;
  request.authorization = "Bearer 0123456789abcdef0123";
  EXPECT_EQ(StatusFor(settings, request), 0);
  request.authorization = "bearer 0123456789abcdef0123";
  EXPECT_EQ(StatusFor(settings, request), 0);
  request.authorization = "Bearer 0123456789abcdef012";
  EXPECT_EQ(StatusFor(settings, request), 401);
  // The page's own files hold no secret: they load without the token,
  // while the Host rule still holds for them.
  request = bare;
  request.needs_token = false;
  EXPECT_EQ(StatusFor(settings, request), 0);
  request.host = "evil.example:7070";
  EXPECT_EQ(StatusFor(settings, request), 403);
  request = bare;
  request.query_token = "0123456789abcdef0123";
  EXPECT_EQ(StatusFor(settings, request), 0);
  // The Host is checked first: a token does not make a foreign name ours.
  request.host = "evil.example:7070";
  EXPECT_EQ(StatusFor(settings, request), 403);
}

// The event stream's ticket: issued to a holder of the token, good for one
// stream within its lifetime, and nothing else opens the stream.
TEST(RequestGuard, StreamTicketsAreSingleUseAndShortLived) {
  GuardSettings settings = Settings("127.0.0.1:7070", 7070);
  settings.token = "0123456789abcdef0123";
  StreamTickets tickets;
  settings.tickets = &tickets;
  const auto start = StreamTickets::Clock::now();
  const std::string ticket = tickets.Issue(start);
  ASSERT_EQ(ticket.size(), 32u);
  EXPECT_NE(ticket, tickets.Issue(start));
  RequestFacts request = Facts("127.0.0.1:7070");
  request.ticket = ticket;
  // A foreign Host does not spend the ticket.
  request.host = "evil.example:7070";
  EXPECT_EQ(StatusFor(settings, request), 403);
  request.host = "127.0.0.1:7070";
  EXPECT_EQ(StatusFor(settings, request), 0);
  const Verdict reused = CheckRequest(settings, request);
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.reason, "the ticket is unknown, used or expired");
  request.ticket = "0123456789abcdef0123";  // the token is no ticket
  EXPECT_EQ(StatusFor(settings, request), 401);
  const std::string cut = ticket.substr(0, 31);  // the request only points at it
  request.ticket = cut;
  EXPECT_EQ(StatusFor(settings, request), 401);

  const std::string late = tickets.Issue(start);
  EXPECT_FALSE(tickets.Redeem(late, start + StreamTickets::kLifetime));
  const std::string in_time = tickets.Issue(start);
  EXPECT_TRUE(tickets.Redeem(in_time, start + StreamTickets::kLifetime - std::chrono::seconds(1)));
  // The list is bounded: the oldest tickets go first, the newest stay good.
  const std::string oldest = tickets.Issue(start);
  std::string newest;
  for (size_t i = 0; i < StreamTickets::kMaxOutstanding; ++i) newest = tickets.Issue(start);
  EXPECT_FALSE(tickets.Redeem(oldest, start));
  EXPECT_TRUE(tickets.Redeem(newest, start));
}

TEST(RequestGuard, WritesNeedPermissionAndTheOwnOrigin) {
  GuardSettings settings = Settings("127.0.0.1:7070", 7070);
  const RequestFacts write = Facts("127.0.0.1:7070", true);
  EXPECT_EQ(StatusFor(settings, write), 403);
  settings.allow_set = true;
  EXPECT_EQ(StatusFor(settings, write), 0);  // not a browser: no Origin
  RequestFacts request = write;
  for (const char* origin : {"http://127.0.0.1:7070", "https://127.0.0.1:7070"}) {
    request.origin = origin;
    EXPECT_EQ(StatusFor(settings, request), 0) << origin;
  }
  for (const char* origin : {"http://evil.example", "http://localhost:7070", "null",
                             "http://127.0.0.1:7070.evil.example", "file://"}) {
    request.origin = origin;
    EXPECT_EQ(StatusFor(settings, request), 403) << origin;
  }
  request = write;
  request.fetch_site = "cross-site";
  EXPECT_EQ(StatusFor(settings, request), 403);
  request.fetch_site = "same-origin";
  EXPECT_EQ(StatusFor(settings, request), 0);
}

TEST(RequestFraming, OneReadingOfEveryRequestAndBodiesBoundedBeforeReading) {
  RequestFraming framing;
  framing.host_headers = 1;
  EXPECT_EQ(CheckFraming(framing, 65536).status, 0);
  framing.length_headers = 1;
  for (const char* length : {"65536", " 0 ", "0000000000000000000000065536"}) {
    framing.content_length = length;
    EXPECT_EQ(CheckFraming(framing, 65536).status, 0) << length;
  }
  for (const char* length : {"65537", "99999999999999999999999999999", "18446744073709551617"}) {
    framing.content_length = length;
    EXPECT_EQ(CheckFraming(framing, 65536).status, 413) << length;
  }
  for (const char* length : {"", "-1", "0x10", "1 2"}) {
    framing.content_length = length;
    EXPECT_EQ(CheckFraming(framing, 65536).status, 400) << length;
  }
  framing.content_length = "3";
  framing.has_transfer_encoding = true;
  EXPECT_EQ(CheckFraming(framing, 65536).status, 400);
  framing.has_transfer_encoding = false;
  framing.length_headers = 2;
  EXPECT_EQ(CheckFraming(framing, 65536).status, 400);
  framing.length_headers = 0;
  framing.host_headers = 2;
  EXPECT_EQ(CheckFraming(framing, 65536).status, 400);

  EXPECT_EQ(PercentDecode("A%0DB%00C%zz%4", false), std::string("A\rB\0C%zz%4", 10));
  EXPECT_EQ(PercentDecode("a+b%2B", false), "a+b+");
  EXPECT_EQ(PercentDecode("a+b%2B", true), "a b+");
  EXPECT_TRUE(IsMediaType("Application/JSON; charset=utf-8", "application/json"));
  EXPECT_TRUE(IsMediaType(" application/json ", "application/json"));
  EXPECT_FALSE(IsMediaType("application/jsonx", "application/json"));
  EXPECT_FALSE(IsMediaType("text/plain; x=application/json", "application/json"));
}

TEST(EventHub, StreamsWaitWithoutPollingAndAddressesGetAShare) {
  EventHub hub(4, 2, "\"seg\"", false);
  EventHub::Refusal refusal = EventHub::Refusal::kNone;
  auto first = hub.Subscribe("10.0.0.1", &refusal);
  auto second = hub.Subscribe("10.0.0.1", &refusal);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(hub.Subscribe("10.0.0.1", &refusal));
  EXPECT_EQ(refusal, EventHub::Refusal::kClientsShare);
  auto local = hub.Subscribe("", &refusal);  // loopback: only the total counts
  ASSERT_TRUE(hub.Subscribe("10.0.0.2", &refusal));
  EXPECT_FALSE(hub.Subscribe("", &refusal));
  EXPECT_EQ(refusal, EventHub::Refusal::kFull);
  hub.Unsubscribe(second);
  EXPECT_TRUE(hub.Subscribe("10.0.0.1", &refusal));

  // Nothing yet: the stream parks, and is woken once by what comes.
  int parked = 0;
  int woken = 0;
  hub.SetWake(*first, [&] { ++woken; });
  std::string frames;
  EXPECT_EQ(hub.TakeFrames(*first, &frames, [&] { ++parked; }), EventHub::Take::kWait);
  EXPECT_EQ(parked, 1);
  hub.PublishTable({VariableEntry{0, "\"A\"", "\"L\"", 4}}, {"7"});
  hub.PublishValues({{0, "8"}});
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(hub.TakeFrames(*first, &frames, [&] { ++parked; }), EventHub::Take::kFrames);
  EXPECT_NE(frames.find("event: table"), std::string::npos);
  // A tick makes an idle stream write, so that a closed page is noticed.
  frames.clear();
  EXPECT_EQ(hub.TakeFrames(*first, &frames, [&] { ++parked; }), EventHub::Take::kWait);
  hub.Tick();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(hub.TakeFrames(*first, &frames, [&] { ++parked; }), EventHub::Take::kFrames);
  EXPECT_EQ(frames, ": keep-alive\n\n");
  frames.clear();
  EXPECT_EQ(hub.TakeFrames(*first, &frames, [&] { ++parked; }), EventHub::Take::kWait);
  hub.Close();
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(hub.TakeFrames(*first, &frames, [&] { ++parked; }), EventHub::Take::kClosed);
  EXPECT_FALSE(hub.Subscribe("", &refusal));
  EXPECT_EQ(refusal, EventHub::Refusal::kClosed);
}

TEST(ConnectionDeadlines, OnlyUnansweredRequestsPastTheirDeadlineAreShut) {
  using Clock = ConnectionDeadlines::Clock;
  int late[2], answered[2], gone[2];
  for (int* pair : {late, answered, gone}) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ConnectionDeadlines deadlines(std::chrono::seconds(5));
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(deadlines.Opened(1, late[0], start, 3));
  EXPECT_TRUE(deadlines.Opened(2, answered[0], start, 3));
  EXPECT_TRUE(deadlines.Opened(3, gone[0], start, 3));
  // Beyond the bound: refused, and never shut by a deadline.
  EXPECT_FALSE(deadlines.Opened(4, gone[1], start, 3));
  deadlines.Answered(2);
  deadlines.Closed(3);
  deadlines.Closed(4);
  EXPECT_EQ(deadlines.ShutLate(start + std::chrono::seconds(4)), 0u);
  EXPECT_EQ(deadlines.ShutLate(start + std::chrono::seconds(6)), 1u);
  EXPECT_EQ(deadlines.ShutLate(start + std::chrono::seconds(7)), 0u);  // once
  char byte = 0;
  EXPECT_EQ(read(late[1], &byte, 1), 0);  // its peer sees the end
  // An answered request starts the next one's time when it is sent.
  deadlines.Finished(2, start + std::chrono::seconds(6));
  EXPECT_EQ(deadlines.ShutLate(start + std::chrono::seconds(10)), 0u);
  EXPECT_EQ(deadlines.ShutLate(start + std::chrono::seconds(12)), 1u);
  for (int* pair : {late, answered, gone}) {
    close(pair[0]);
    close(pair[1]);
  }
}

TEST(AccessToken, GeneratedFreshAndComparedWhole) {
  const std::string first = GenerateToken();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, GenerateToken());
  EXPECT_TRUE(SameToken(first, first));
  EXPECT_FALSE(SameToken(first.substr(0, 31), first));
  EXPECT_FALSE(SameToken(first + "0", first));
  EXPECT_FALSE(SameToken("", ""));
}

TEST(ListenAddress, OnlyAddressesTheServerCanName) {
  ListenAddress address;
  std::string reason;
  ASSERT_TRUE(ParseListenAddress("localhost:0", &address, &reason));
  EXPECT_EQ(address.host, "127.0.0.1");
  EXPECT_TRUE(address.loopback);
  ASSERT_TRUE(ParseListenAddress("[::]:8080", &address, &reason));
  EXPECT_TRUE(address.wildcard && address.ipv6 && !address.loopback);
  EXPECT_EQ(UrlHost(address), "[::]");
  ASSERT_TRUE(ParseListenAddress("192.168.4.2:7070", &address, &reason));
  EXPECT_FALSE(address.loopback || address.wildcard);
  for (const char* bad : {"", "7070", ":7070", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",
                          "plant-7:7070", "::1:7070", "[127.0.0.1]:7070", "127.0.0.1:70x"}) {
    EXPECT_FALSE(ParseListenAddress(bad, &address, &reason)) << bad;
  }
}

TEST(UpdatePacer, AtMostOncePerIntervalAndTheLastChangeAlwaysGoesOut) {
  using std::chrono::milliseconds;
  UpdatePacer pacer(milliseconds(100));
  pacer.Reset(4);
  const auto start = UpdatePacer::Clock::now();
  EXPECT_FALSE(pacer.NextDue());
  pacer.MarkChanged(2);
  pacer.MarkChanged(0);
  pacer.MarkChanged(2);
  pacer.MarkChanged(9);  // beyond the table: ignored
  EXPECT_EQ(pacer.TakeDue(start), (std::vector<uint32_t>{0, 2}));
  EXPECT_TRUE(pacer.TakeDue(start).empty());
  // Written again at once: held back until one interval after the send.
  pacer.MarkChanged(2);
  pacer.MarkChanged(1);
  EXPECT_EQ(pacer.TakeDue(start + milliseconds(30)), (std::vector<uint32_t>{1}));
  ASSERT_TRUE(pacer.NextDue());
  EXPECT_EQ(*pacer.NextDue(), start + milliseconds(100));
  EXPECT_TRUE(pacer.TakeDue(start + milliseconds(99)).empty());
  EXPECT_EQ(pacer.TakeDue(start + milliseconds(100)), (std::vector<uint32_t>{2}));
  EXPECT_FALSE(pacer.NextDue());
  pacer.MarkAllChanged();
  EXPECT_EQ(pacer.TakeDue(start + milliseconds(200)), (std::vector<uint32_t>{0, 1, 2, 3}));
  pacer.Reset(2);
  pacer.MarkChanged(3);
  EXPECT_FALSE(pacer.NextDue());
}

}  // namespace
}  // namespace keltoctl::serve
