// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's texts apart from any socket: its config file, its token check and the parts of a
// request's target.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/bridge/config.h"
#include "tools/bridge/http_text.h"

namespace b = kestrel::bridge;

namespace {

// The lookup handed to the parser for ${NAME} in values. It answers only CREDENTIALS_DIRECTORY,
// and any other name counts as unset.
std::optional<std::string> credentials(std::string_view name) {
    if (name == "CREDENTIALS_DIRECTORY") {
        return "/run/credentials/kestrel-bridge.service";
    }
    return std::nullopt;
}

}  // namespace

TEST(BridgeConfig, AFileNamesEverything) {
    b::ServeOptions options;
    const std::string failure = b::parseConfig(R"(# the bridge
listen = 0.0.0.0:8090
token-file = ${CREDENTIALS_DIRECTORY}/token
max-clients = 500
rtsp-port = 9554
onvif-user = vms
onvif-password-file = ${CREDENTIALS_DIRECTORY}/onvif

[camera garden]
address = 192.168.1.20
port = 1700
user = admin
password-file = /etc/kestrel/garden

[camera gate]
address = 192.168.1.21   
)",
                                               "bridge.conf", options, credentials);
    // An empty failure text means the whole file was read.
    ASSERT_EQ(failure, "");
    EXPECT_EQ(options.address, "0.0.0.0");
    EXPECT_EQ(options.port, 8090);
    EXPECT_EQ(options.tokenFile, "/run/credentials/kestrel-bridge.service/token");
    EXPECT_EQ(options.maxClients, 500U);
    EXPECT_EQ(options.rtspPort, 9554);
    EXPECT_EQ(options.onvifUser, "vms");
    EXPECT_EQ(options.onvifPasswordFile, "/run/credentials/kestrel-bridge.service/onvif");
    ASSERT_EQ(options.cameras.size(), 2U);
    EXPECT_EQ(options.cameras[0].name, "garden");
    EXPECT_EQ(options.cameras[0].address, "192.168.1.20");
    // Ports of cameras stay text, while the bridge's own ports are numbers.
    EXPECT_EQ(options.cameras[0].port, "1700");
    EXPECT_EQ(options.cameras[0].user, "admin");
    EXPECT_EQ(options.cameras[0].passwordFile, "/etc/kestrel/garden");
    EXPECT_EQ(options.cameras[1].address, "192.168.1.21");
    EXPECT_EQ(options.cameras[1].port, "");  // the usual port, filled in by the program
}

// Failures are prefixed with the file name and the line where the mistake is, counting blank
// lines, so the third line gives "f:3". A camera without an address is found only at the end, so
// that failure has no line.
TEST(BridgeConfig, EveryMistakeIsNamedWithItsLine) {
    struct Row {
        const char* text;
        const char* failure;
    };
    const std::vector<Row> rows{
        {"listen = 8080", "f:1: --listen takes an IPv4 ADDRESS:PORT, say 127.0.0.1:8080"},
        {"\n\nmax-clients = 0", "f:3: --max-clients takes a number from 1 to 10000"},
        {"colour = blue",
         "f:1: unknown key colour (before any [camera NAME]: listen, token-file, max-clients, "
         "rtsp-port, onvif-user, onvif-password-file, discovery)"},
        {"discovery = no", "f:1: discovery takes on or off"},
        {"rtsp-port = 70000", "f:1: --rtsp-port takes a port from 1 to 65535, or off"},
        {"just words", "f:1: a line is KEY = VALUE, a [camera NAME] or a # comment"},
        {"[cam x]", "f:1: a section is [camera NAME]"},
        {"[camera a/b]",
         "f:1: a camera's NAME is letters, digits, - and _ (not api, metrics or "
         "healthz)"},
        {"[camera api]",
         "f:1: a camera's NAME is letters, digits, - and _ (not api, metrics or "
         "healthz)"},
        {"[camera a]\naddress = 10.0.0.1\n[camera a]", "f:3: camera a is named twice"},
        {"[camera a]\naddress = somewhere",
         "f:2: address takes an IPv4 address, say "
         "192.168.1.20"},
        {"[camera a]\naddress = 10.0.0.1\nport = 70000",
         "f:3: port takes a number from 1 to "
         "65535"},
        {"[camera a]\nlisten = 1.2.3.4:5",
         "f:2: unknown key listen (in a [camera NAME]: "
         "address, port, user, password-file)"},
        {"[camera a]\nuser = x", "f: camera a has no address"},
        {"token-file = ${CREDENTIALS_DIRECTORY}/token",
         "f:1: ${CREDENTIALS_DIRECTORY} is not set: the service manager sets it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        b::ServeOptions options;
        // The lookup is empty, so ${CREDENTIALS_DIRECTORY} counts as unset, as in the last row.
        EXPECT_EQ(b::parseConfig(row.text, "f", options, {}), row.failure);
    }
}

TEST(BridgeConfig, RtspAndDiscoveryAreOnUnlessTurnedOff) {
    b::ServeOptions options;
    // rtspPort starts at kDefaultRtspPort.
    EXPECT_EQ(options.rtspPort, b::kDefaultRtspPort);
    // "off" leaves both rtspPort and discovery false.
    EXPECT_EQ(b::parseConfig("rtsp-port = off\ndiscovery = off", "f", options, {}), "");
    EXPECT_FALSE(options.rtspPort);
    EXPECT_FALSE(options.discovery);
}

TEST(BridgeConfig, CamerasOnTheCommandLine) {
    b::ServeOptions options;
    // NAME=ADDRESS with an optional :PORT, and the port stays text.
    EXPECT_EQ(b::addCamera("front=127.0.0.1:1601", options), "");
    EXPECT_EQ(b::addCamera("back=10.0.0.2", options), "");
    ASSERT_EQ(options.cameras.size(), 2U);
    EXPECT_EQ(options.cameras[0].port, "1601");
    EXPECT_EQ(options.cameras[1].address, "10.0.0.2");
    // A name that is already taken fails, whether it came from the command line or earlier.
    EXPECT_EQ(b::addCamera("front=10.0.0.3", options), "--camera front is named twice");
    // The rejected forms are no =, an empty name, a space in the name, ports 0 and 99999, a host
    // name instead of an IPv4 address, and the reserved name metrics.
    for (const char* bad : {"front", "=10.0.0.1", "a b=10.0.0.1", "x=10.0.0.1:0",
                            "x=10.0.0.1:99999", "x=host.example", "metrics=10.0.0.1"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(b::addCamera(bad, options), "");
    }
}

TEST(BridgeHttp, TokensAndTargets) {
    struct Row {
        const char* authorization;
        bool accepted;
    };
    // The scheme is compared without regard to case, the token exactly.
    for (const Row& row : std::vector<Row>{{"Bearer s3cret-token", true},
                                           {"bearer s3cret-token", true},
                                           {"BEARER  s3cret-token ", true},
                                           {"Bearer S3CRET-TOKEN", false},
                                           {"Bearer s3cret-toke", false},
                                           {"Bearer s3cret-token2", false},
                                           {"Basic s3cret-token", false},
                                           {"Bearers3cret-token", false},
                                           {"", false}}) {
        // Extra spaces around the token are allowed, but a space between scheme and token is
        // required, and a token that differs in case or length is refused.
        SCOPED_TRACE(row.authorization);
        EXPECT_EQ(b::bearerMatches(row.authorization, "s3cret-token"), row.accepted);
    }
    // %2F in the path becomes a slash. In the query, %2B becomes + and + becomes a space, and the
    // first token= wins over the second.
    const auto target = b::splitTarget("/front%2Fx/api/status?a=1&token=a%2Bb+c&token=2");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "/front/x/api/status");
    EXPECT_EQ(b::queryValue(target->query, "token"), "a+b c");
    EXPECT_EQ(b::queryValue(target->query, "missing"), std::nullopt);
    // Targets are refused when empty, not starting with /, given as an absolute URL, carrying a
    // cut or non-hex escape, or decoding to a zero byte.
    for (const char* bad : {"", "api/status", "http://x/", "/a%2", "/a%zz", "/a%00b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(b::splitTarget(bad), std::nullopt);
    }
}

TEST(BridgeHttp, AnswersCarryTheirLengthAndNoBodyForHead) {
    // Content-Length 35 is the 34-character text plus the newline the answer adds.
    b::Answer answer = b::textAnswer(503, "Too many viewers; try again later.");
    answer.headers.emplace_back("Retry-After", "5");
    EXPECT_EQ(b::answerBytes(answer, true, false),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 35\r\nRetry-After: 5\r\nConnection: keep-alive\r\n\r\n"
              "Too many viewers; try again later.\n");
    answer.close = true;
    // With the last argument true the head still gives Content-Length 35 but no body follows, and
    // close = true turns keep-alive into close.
    const std::string head = b::answerBytes(answer, true, true);
    EXPECT_TRUE(head.ends_with("Content-Length: 35\r\nRetry-After: 5\r\nConnection: close\r\n\r\n"))
        << head;
}

// The example installed beside the service reads as it stands.
TEST(BridgeConfig, TheInstalledExampleReads) {
#ifndef KESTREL_EXAMPLE_CONFIG
    // Without the build's path to the installed example there is nothing to read.
    GTEST_SKIP() << "the example's path is this machine's";
#else
    b::ServeOptions options;
    EXPECT_EQ(b::readConfig(KESTREL_EXAMPLE_CONFIG, options, credentials), "");
    ASSERT_FALSE(options.cameras.empty());
    EXPECT_EQ(options.tokenFile, "/run/credentials/kestrel-bridge.service/token");
#endif
}
