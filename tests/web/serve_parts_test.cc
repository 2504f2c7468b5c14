// The pure parts of keltoctl serve: who may ask what, how changes are
// paced, and how the listening address is read.
#include <gtest/gtest.h>

#include <chrono>

#include "keltoctl/serve/access_token.h"
#include "keltoctl/serve/listen_address.h"
#include "keltoctl/serve/request_guard.h"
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
  // A page's cookie holds this server's session, never the token itself,
  // under a name of its own.
  settings.session_cookie = "kelto_session_a1b2";
  settings.session = "fedcba9876543210fedc";
  request = bare;
  request.cookie = "theme=dark; kelto_session_a1b2=fedcba9876543210fedc; other=1";
  EXPECT_EQ(StatusFor(settings, request), 0);
  for (const char* cookie :
       {"xkelto_session_a1b2=fedcba9876543210fedc", "kelto_session_c3d4=fedcba9876543210fedc",
        "kelto_session_a1b2=0123456789abcdef0123", "kelto_token=0123456789abcdef0123"}) {
    request.cookie = cookie;
    EXPECT_EQ(StatusFor(settings, request), 401) << cookie;
  }
  request = bare;
  request.query_token = "0123456789abcdef0123";
  EXPECT_EQ(StatusFor(settings, request), 0);
  // The Host is checked first: a token does not make a foreign name ours.
  request.host = "evil.example:7070";
  EXPECT_EQ(StatusFor(settings, request), 403);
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
