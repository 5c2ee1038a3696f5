// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SOAP 1.2 as the camera services speak it: a request's size and depth bounded before it is
// parsed, then read with pugixml; its WS-Security token and its one operation taken out; answers
// and faults written with every text escaped.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/onvif/ws_security.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace kestrel::onvif {

inline constexpr std::size_t kMostSoapBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kMostSoapDepth = 32;

// Whether the elements of `xml` nest at most `depth` deep, judged from its tags alone before it is
// parsed: a bound that errs on the side of refusing.
bool nestsWithin(std::string_view xml, std::size_t depth);

// A request taken apart. `operation` is the one element in the body, by its local name.
class SoapRequest {
public:
    // Nothing, with why in `problem`, for a body too large, too deep, not XML or not SOAP.
    static std::optional<SoapRequest> parse(std::string_view body, std::string& problem);

    SoapRequest(SoapRequest&&) noexcept;
    SoapRequest& operator=(SoapRequest&&) noexcept;
    SoapRequest(const SoapRequest&) = delete;
    SoapRequest& operator=(const SoapRequest&) = delete;
    ~SoapRequest();

    [[nodiscard]] const std::string& operation() const { return operation_; }
    [[nodiscard]] const std::optional<UsernameToken>& token() const { return token_; }
    // The text of the first element below the operation with this local name, searched in depth
    // ("ProfileToken"); an attribute with this name of that element when `attribute` is given.
    [[nodiscard]] std::optional<std::string> text(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> attribute(std::string_view element,
                                                       std::string_view name) const;
    // The text of the first element of the header with this local name ("MessageID").
    [[nodiscard]] std::optional<std::string> headerText(std::string_view name) const;

private:
    SoapRequest();
    std::unique_ptr<pugi::xml_document> document_;
    std::string operation_;
    std::optional<UsernameToken> token_;
};

// Text made safe inside an element or an attribute.
std::string escaped(std::string_view text);

// A whole answer: the envelope with the usual ONVIF namespaces around `body`.
std::string envelope(std::string_view body);

// A SOAP fault: "Sender" or "Receiver", an ONVIF subcode ("ter:NotAuthorized") and the reason.
std::string fault(std::string_view code, std::string_view subcode, std::string_view reason);

}  // namespace kestrel::onvif
