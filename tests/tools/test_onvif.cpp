// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The camera services' parts without a network: WS-Security's password digest and its replay
// guard, SOAP requests bounded, parsed and taken apart, and WS-Discovery's messages.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/onvif/discovery.h"
#include "tools/onvif/services.h"
#include "tools/onvif/soap.h"
#include "tools/onvif/ws_security.h"

namespace o = kestrel::onvif;
using namespace std::chrono_literals;

namespace {

// Sixteen bytes, 0 to 15; the refusal rows below use a different nonce, so this one's earlier
// acceptance does not turn them into replays.
const std::vector<std::uint8_t> kNonce{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr const char* kCreated = "2026-12-13T15:40:02.123Z";
constexpr const char* kDigest = "PasswordDigest";

// Dereferences the parser's optional without a check, so it must only be given text that
// parseUtcTime accepts; it puts a creation time on the checker's own clock.
o::TokenChecker::Clock::time_point at(const char* text) {
    return *o::parseUtcTime(text);
}

// Built in UsernameToken's member order: user, digest, password type, base64 nonce, creation time.
// The digest is computed from the same nonce, time and password the token carries, so with the
// defaults the token is valid, and each row below changes one argument or field to reach exactly
// one refusal.
o::UsernameToken token(const std::string& created = kCreated,
                       const std::vector<std::uint8_t>& nonce = kNonce,
                       const std::string& password = "s3cret-pass") {
    return {"vms", o::passwordDigest(nonce, created, password),
            std::string("http://docs.oasis-open.org/wss/2004/01/"
                        "oasis-200401-wss-username-token-profile-1.0#") +
                kDigest,
            o::base64(nonce), created};
}

std::string request(const std::string& header, const std::string& body) {
    return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">)"
           "<s:Header>" +
           header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

}  // namespace

TEST(WsSecurity, TheDigestIsSha1OfNonceCreatedAndPassword) {
    // Worked out apart: base64(sha1(bytes 0..15 + created + password)).
    EXPECT_EQ(o::base64(kNonce), "AAECAwQFBgcICQoLDA0ODw==");
    EXPECT_EQ(o::passwordDigest(kNonce, kCreated, "s3cret-pass"), "b1GQtDhBHrtX0xqVNs0bKeuS0Ta=");
    EXPECT_EQ(o::fromBase64("AAECAwQFBgcICQoLDA0ODw=="), kNonce);
    // A space and '!' are outside the base64 alphabet, so the decode gives an empty result rather
    // than partial bytes.
    EXPECT_FALSE(o::fromBase64("not base64!"));
}

TEST(WsSecurity, ATokenIsTakenOnceFromTheRightUserWithinFiveMinutes) {
    o::TokenChecker checker("vms", "s3cret-pass");
    const auto now = at("2026-12-13T15:41:00Z");
    // check returns an empty string when it takes a token, and otherwise the reason it was
    // refused; here `now` is less than a minute after kCreated.
    EXPECT_EQ(checker.check(token(), now), "");
    EXPECT_EQ(checker.check(token(), now), "its nonce was used before: a replay");
    // Replayed later, when its time has run out, it is refused by its time.
    EXPECT_EQ(checker.check(token(), now + 10min),
              "it was made more than 5 minutes from the bridge's clock");

    struct Row {
        o::UsernameToken token;
        const char* why;
    };
    // Ten bytes, not yet seen by this checker; every row reuses it, and the final check at the end
    // of the test proves that no refused token recorded it.
    const std::vector<std::uint8_t> other{9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    o::UsernameToken wrongUser = token("2026-12-13T15:40:30Z", other);
    wrongUser.user = "admin";
    o::UsernameToken plain = token("2026-12-13T15:40:30Z", other);
    plain.passwordType = "...#PasswordText";
    o::UsernameToken noNonce = token("2026-12-13T15:40:30Z", other);
    noNonce.nonce = "";
    // The window is tested at both edges: 15:35:59 and 15:46:01 are each 5 minutes and 1 second
    // from `now`, on either side. The malformed times have no T and no Z, a year on either side of
    // the accepted range, or an offset instead of Z.
    const std::vector<Row> rows{
        {token("2026-12-13T15:40:31Z", other, "wrong"), "the user or the password is wrong"},
        {wrongUser, "the user or the password is wrong"},
        {plain, "its password is not a digest"},
        {noNonce, "its nonce is missing or too short"},
        {token("2026-12-13T15:35:59Z", other),
         "it was made more than 5 minutes from the bridge's clock"},
        {token("2026-12-13T15:46:01Z", other),
         "it was made more than 5 minutes from the bridge's clock"},
        {token("2026-12-13 15:40:30", other), "its creation time is missing or not a UTC time"},
        {token("1013-12-13T15:40:30Z", other), "its creation time is missing or not a UTC time"},
        {token("9999-12-13T15:40:30Z", other), "its creation time is missing or not a UTC time"},
        {token("2026-12-13T15:40:30+01:00", other),
         "its creation time is missing or not a UTC time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token.created);
        EXPECT_EQ(checker.check(row.token, now), row.why);
    }
    // None of those spent the nonce: the right token with it is still taken.
    EXPECT_EQ(checker.check(token("2026-12-13T15:40:30Z", other), now), "");
}

TEST(Soap, ARequestIsBoundedBeforeItIsParsedAndTakenApartAfter) {
    const std::string security =
        R"(<Security xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">)"
        R"(<UsernameToken><Username>vms</Username><Password Type="x#PasswordDigest">d</Password>)"
        R"(<Nonce>n</Nonce><Created>c</Created></UsernameToken></Security>)";
    std::string problem;
    // parse returns an empty result on refusal and writes the reason into `problem`, which the
    // refused cases below compare word for word.
    const auto parsed = o::SoapRequest::parse(
        request(
            security,
            R"(<GetStreamUri xmlns="http://www.onvif.org/ver10/media/wsdl">)"
            R"(<StreamSetup><Stream xmlns="http://www.onvif.org/ver10/schema">RTP-Unicast</Stream>)"
            R"(</StreamSetup><ProfileToken>garden_640x480</ProfileToken></GetStreamUri>)"),
        problem);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_EQ(parsed->operation(), "GetStreamUri");
    // Elements are found by their local name at any depth and in any namespace: Stream sits inside
    // StreamSetup and under a different namespace from the operation.
    EXPECT_EQ(parsed->text("ProfileToken"), "garden_640x480");
    EXPECT_EQ(parsed->text("Stream"), "RTP-Unicast");
    EXPECT_FALSE(parsed->text("Nothing"));
    // The token is taken from the Security header as it stands; its password type and creation
    // time are not checked here ("c" passes), since that is TokenChecker's work.
    ASSERT_TRUE(parsed->token());
    EXPECT_EQ(parsed->token()->user, "vms");
    EXPECT_EQ(parsed->token()->passwordType, "x#PasswordDigest");
    EXPECT_EQ(parsed->token()->created, "c");

    // Forty unclosed elements: the depth limit of 32 is hit before the document ends, so the depth
    // refusal comes back rather than the unclosed-tag error.
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "<a>";
    }
    // The size limit comes first: 70 KiB of padding is refused as larger than 64 KiB, although the
    // rest of that request is well formed.
    const std::vector<std::pair<std::string, std::string>> refused{
        {request("", "<GetScopes/>" + std::string(std::size_t{70} * 1024, ' ')),
         "the request is larger than 64 KiB"},
        {request("", deep), "the request nests deeper than 32 elements"},
        {"<s:Envelope><s:Body><GetScopes>", "the request is not XML: Start-end tags mismatch"},
        {"<html><body>hello</body></html>", "the request is not a SOAP envelope"},
        {request("", ""), "the request's body is empty"},
        {"", "the request is not XML: No document element found"},
    };
    for (const auto& [body, why] : refused) {
        SCOPED_TRACE(body.substr(0, 60));
        EXPECT_FALSE(o::SoapRequest::parse(body, problem));
        EXPECT_EQ(problem, why);
    }
}

TEST(Soap, ADocumentTypesEntitiesAreNeverExpanded) {
    // The "billion laughs": its entities, expanded, would be gigabytes.
    std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE s:Envelope [<!ENTITY lol "lol">)";
    // Each level lolN holds ten references to the level below it, and lol1 holds ten to lol, so
    // lol9 would expand to 10^9 copies of "lol", about 3 GB.
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        }
        laughs += "\">";
    }
    // substr(21) drops the envelope's XML declaration, so the DOCTYPE can stand before the root
    // element.
    laughs += "]>" + request("", "<GetScopes><Scope>&lol9;</Scope></GetScopes>").substr(21);
    std::string problem;
    const auto parsed = o::SoapRequest::parse(laughs, problem);
    ASSERT_TRUE(parsed) << problem;
    // The reference comes back as literal text: parsing succeeds, and the entity is neither
    // expanded nor refused.
    EXPECT_EQ(parsed->text("Scope"), "&lol9;");
}

TEST(Soap, AnswersEscapeWhatTheyCarry) {
    // All five XML special characters are replaced, including both quote kinds, so the text is
    // also fit for attribute values.
    EXPECT_EQ(o::escaped(R"(<a & "b" 'c'>)"), "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;");
    const std::string answer = o::fault("Sender", "ter:NotAuthorized", "no <token>");
    EXPECT_NE(answer.find("<s:Value>s:Sender</s:Value>"), std::string::npos);
    EXPECT_NE(answer.find("ter:NotAuthorized"), std::string::npos);
    EXPECT_NE(answer.find("no &lt;token&gt;"), std::string::npos);
    std::string problem;
    // A fault answer parses as a SOAP request, which proves its body is a well-formed envelope
    // even after carrying escaped text.
    EXPECT_TRUE(o::SoapRequest::parse(answer, problem)) << problem;
}

TEST(Discovery, ProbesForWhatTheDeviceIsAreAnsweredAndNoOthers) {
    const std::string endpoint = o::endpointFor("machine:8080");
    EXPECT_EQ(endpoint, o::endpointFor("machine:8080"));
    EXPECT_NE(endpoint, o::endpointFor("machine:8081"));
    // 45 is the 9 characters of "urn:uuid:" plus a 36-character UUID; index 23 is the UUID's 15th
    // character, after two hyphens, where its version digit sits.
    EXPECT_EQ(endpoint.size(), 45U);
    EXPECT_EQ(endpoint.substr(0, 9), "urn:uuid:");
    EXPECT_EQ(endpoint[23], '5');  // a name-based UUID

    const auto probe = [](const std::string& types, const std::string& scopes) {
        // Uses a default namespace and no "s" prefix, so readDiscovery has to go by element names
        // rather than by the prefixes the bridge itself writes.
        return R"(<Envelope xmlns="http://www.w3.org/2003/05/soap-envelope" xmlns:dn="http://www.onvif.org/ver10/network/wsdl">)"
               R"(<Header><wsa:MessageID xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing">urn:uuid:1</wsa:MessageID></Header>)"
               R"(<Body><Probe xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"><Types>)" +
               types + "</Types><Scopes>" + scopes + "</Scopes></Probe></Body></Envelope>";
    };
    const auto resolve = [](const std::string& address) {
        return R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Header><a:MessageID>urn:uuid:2</a:MessageID></s:Header>)"
               R"(<s:Body><d:Resolve><a:EndpointReference><a:Address>)" +
               address + "</a:Address></a:EndpointReference></d:Resolve></s:Body></s:Envelope>";
    };
    struct Row {
        const char* what;
        std::string datagram;
        std::optional<o::DiscoveryRequest::Kind> kind;
    };
    // Empty Types and Scopes ask for any device; a type or scope the device does not have gets no
    // answer, and so does a ProbeMatches answer, even one naming this endpoint. Input that is not
    // XML gives no result rather than an error.
    const std::vector<Row> rows{
        {"a video transmitter", probe("dn:NetworkVideoTransmitter", ""),
         o::DiscoveryRequest::Kind::Probe},
        {"anything", probe("", ""), o::DiscoveryRequest::Kind::Probe},
        {"a device with PTZ", probe("tds:Device", "onvif://www.onvif.org/type/ptz"),
         o::DiscoveryRequest::Kind::Probe},
        {"a printer", probe("wsdp:Printer", ""), std::nullopt},
        {"a camera on Mars", probe("", "onvif://www.onvif.org/location/mars"), std::nullopt},
        {"this device resolved", resolve(endpoint), o::DiscoveryRequest::Kind::Resolve},
        {"another resolved", resolve(o::endpointFor("elsewhere")), std::nullopt},
        {"another device's answer", o::probeMatches("urn:uuid:1", endpoint, "http://x/"),
         std::nullopt},
        {"noise", "\x01\x02 not XML", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto read = o::readDiscovery(row.datagram, endpoint);
        ASSERT_EQ(read.has_value(), row.kind.has_value());
        if (read) {
            EXPECT_EQ(read->kind, *row.kind);
        }
    }
    // The probe's MessageID is kept so the answer can name it in RelatesTo.
    EXPECT_EQ(o::readDiscovery(probe("", ""), endpoint)->messageId, "urn:uuid:1");

    // An answer relates to its question, names the device once, and parses as SOAP.
    const std::string matches =
        o::probeMatches("urn:uuid:1", endpoint, "http://10.0.0.5:8080/onvif/device_service");
    EXPECT_NE(matches.find("<wsa:RelatesTo>urn:uuid:1</wsa:RelatesTo>"), std::string::npos);
    EXPECT_NE(matches.find("<d:XAddrs>http://10.0.0.5:8080/onvif/device_service</d:XAddrs>"),
              std::string::npos);
    std::string problem;
    // Hello and Bye are checked in the same way as the answer: each must parse and carry a
    // MessageID in its SOAP header, which headerText reads instead of the body.
    for (const std::string& message :
         {matches, o::hello(endpoint, "http://x/"), o::bye(endpoint)}) {
        const auto parsed = o::SoapRequest::parse(message, problem);
        ASSERT_TRUE(parsed) << problem;
        EXPECT_NE(parsed->headerText("MessageID"), std::nullopt);
    }
}

TEST(Ptz, TimeoutsAreDurations) {
    const std::vector<std::pair<std::string, std::optional<long>>> rows{
        {"PT5S", 5000},
        {"PT0.5S", 500},
        {"PT1M", 60000},
        {"PT1H2M3.25S", 3723250},
        {"PT0S", 0},
        {"P1D", std::nullopt},
        {"5", std::nullopt},
        {"PT", std::nullopt},
        {"PTS", std::nullopt},
        {"PT5X", std::nullopt},
        {"PT25H", std::nullopt},
    };
    for (const auto& [text, milliseconds] : rows) {
        SCOPED_TRACE(text);
        // parseDuration gives milliseconds; PT1H2M3.25S is 3,600,000 + 120,000 + 3,250 =
        // 3,723,250. The value must begin with PT, contain no day part, and give a number before
        // each H, M or S; a span of 25 hours is refused.
        const auto parsed = o::parseDuration(text);
        ASSERT_EQ(parsed.has_value(), milliseconds.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->count(), *milliseconds);
        }
    }
}
