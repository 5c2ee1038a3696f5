// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/onvif/soap.h"

#include <pugixml.hpp>

namespace kestrel::onvif {

namespace {

// An element's name without its namespace prefix.
std::string_view localName(const pugi::xml_node& node) {
    // Everything after the first colon: "s:Body" gives "Body". Namespace URIs are never compared,
    // so any prefix matches.
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the first element child with this local name, skipping text and other node kinds, or a
// null node. Chained lookups on a null node find nothing, so a missing Header simply yields
// nothing below it.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node each = parent.first_child(); each; each = each.next_sibling()) {
        if (each.type() == pugi::node_element && localName(each) == name) {
            return each;
        }
    }
    return {};
}

pugi::xml_node firstElement(const pugi::xml_node& parent) {
    for (pugi::xml_node each = parent.first_child(); each; each = each.next_sibling()) {
        if (each.type() == pugi::node_element) {
            return each;
        }
    }
    return {};
}

// Depth first, without recursion: the depth is bounded, but a loop needs no stack at all.
pugi::xml_node findBelow(const pugi::xml_node& top, std::string_view name) {
    // Goes into a child first. With none, it climbs until some node below `top` has a next sibling
    // and moves there. For `top` holding A(B) and C the order is A, B, C, and `top` itself is
    // never matched.
    pugi::xml_node node = top.first_child();
    while (node && node != top) {
        if (node.type() == pugi::node_element && localName(node) == name) {
            return node;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != top && !node.next_sibling()) {
            node = node.parent();
        }
        if (node != top) {
            node = node.next_sibling();
        }
    }
    return {};
}

}  // namespace

bool nestsWithin(std::string_view xml, std::size_t depth) {
    std::size_t level = 0;
    // Only '<' marks are counted. An opening tag adds a level unless it ends in "/>", and a
    // closing tag takes one away, never below zero. For "<a><b/></a>" the level goes 1, stays 1,
    // then returns to 0.
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        // A '<' at the very end has no next character, so it is treated as an opening tag.
        const char next = at + 1 < xml.size() ? xml[at + 1] : '\0';
        if (next == '/') {
            level = level > 0 ? level - 1 : 0;
            continue;
        }
        if (next == '?' || next == '!') {
            continue;  // a declaration, a comment or CDATA opens nothing
        }
        const auto end = xml.find('>', at);
        // A tag that never closes counts as one more level and ends the scan.
        if (end == std::string_view::npos) {
            return level + 1 <= depth;
        }
        if (xml[end - 1] != '/') {
            if (++level > depth) {
                return false;
            }
        }
    }
    return true;
}

SoapRequest::SoapRequest() : document_(std::make_unique<pugi::xml_document>()) {}
// The moves and the destructor are defaulted here, where pugi::xml_document is a complete type,
// because std::unique_ptr needs the full type to destroy it.
SoapRequest::SoapRequest(SoapRequest&&) noexcept = default;
SoapRequest& SoapRequest::operator=(SoapRequest&&) noexcept = default;
SoapRequest::~SoapRequest() = default;

std::optional<SoapRequest> SoapRequest::parse(std::string_view body, std::string& problem) {
    // Both bounds are checked on the raw text before pugixml sees it. The messages name 64 KiB and
    // 32 elements, so they must change with kMostSoapBytes and kMostSoapDepth.
    if (body.size() > kMostSoapBytes) {
        problem = "the request is larger than 64 KiB";
        return std::nullopt;
    }
    if (!nestsWithin(body, kMostSoapDepth)) {
        problem = "the request nests deeper than 32 elements";
        return std::nullopt;
    }
    SoapRequest request;
    // No document type and no entities of its own are read: only the document as written.
    const pugi::xml_parse_result parsed = request.document_->load_buffer(
        body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        problem = std::string("the request is not XML: ") + parsed.description();
        return std::nullopt;
    }
    // With no element at all, `root` is null and its local name is empty, so it fails the Envelope
    // test below.
    const pugi::xml_node root = firstElement(*request.document_);
    const pugi::xml_node soapBody = child(root, "Body");
    if (localName(root) != "Envelope" || !soapBody) {
        problem = "the request is not a SOAP envelope";
        return std::nullopt;
    }
    // Only the first element of the Body is the operation; any after it are ignored.
    const pugi::xml_node operation = firstElement(soapBody);
    if (!operation) {
        problem = "the request's body is empty";
        return std::nullopt;
    }
    request.operation_ = std::string(localName(operation));
    // The token may sit at any depth of the Header, for example inside a Security element. A
    // missing part reads as an empty string, and with no token `token_` stays empty.
    if (const pugi::xml_node token = findBelow(child(root, "Header"), "UsernameToken")) {
        const pugi::xml_node password = child(token, "Password");
        request.token_ =
            UsernameToken{child(token, "Username").text().get(), password.text().get(),
                          password.attribute("Type").value(), child(token, "Nonce").text().get(),
                          child(token, "Created").text().get()};
    }
    return request;
}

namespace {

pugi::xml_node operationOf(const pugi::xml_document& document) {
    return firstElement(child(firstElement(document), "Body"));
}

}  // namespace

// Only elements below the operation are matched, not the operation itself. An empty element gives
// an empty string, not nothing.
std::optional<std::string> SoapRequest::text(std::string_view name) const {
    const pugi::xml_node found = findBelow(operationOf(*document_), name);
    if (!found) {
        return std::nullopt;
    }
    return std::string(found.text().get());
}

std::optional<std::string> SoapRequest::attribute(std::string_view element,
                                                  std::string_view name) const {
    const pugi::xml_node found = findBelow(operationOf(*document_), element);
    if (!found) {
        return std::nullopt;
    }
    // Only the first element with that local name is examined. Attribute names are compared whole,
    // prefix included, unlike element names.
    for (const pugi::xml_attribute each : found.attributes()) {
        if (std::string_view(each.name()) == name) {
            return std::string(each.value());
        }
    }
    return std::nullopt;
}

std::optional<std::string> SoapRequest::headerText(std::string_view name) const {
    const pugi::xml_node found = findBelow(child(firstElement(*document_), "Header"), name);
    if (!found) {
        return std::nullopt;
    }
    return std::string(found.text().get());
}

// All five predefined entities are replaced, so the result fits element text and attribute values
// in either quote. Every other byte passes unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string envelope(std::string_view body) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope")"
                      R"( xmlns:tt="http://www.onvif.org/ver10/schema")"
                      R"( xmlns:tds="http://www.onvif.org/ver10/device/wsdl")"
                      R"( xmlns:trt="http://www.onvif.org/ver10/media/wsdl")"
                      R"( xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl")"
                      R"( xmlns:ter="http://www.onvif.org/ver10/error"><s:Body>)";
    // `body` goes in as given, so its texts must already be escaped. It may use the tt, tds, trt,
    // tptz and ter prefixes declared above.
    out += body;
    out += "</s:Body></s:Envelope>";
    return out;
}

std::string fault(std::string_view code, std::string_view subcode, std::string_view reason) {
    // `code` gets its "s:" prefix here, while `subcode` goes in unescaped with its own prefix. For
    // example, fault("Sender", "ter:NotAuthorized", "a & b") gives s:Sender, ter:NotAuthorized and
    // the reason "a &amp; b".
    return envelope("<s:Fault><s:Code><s:Value>s:" + std::string(code) +
                    "</s:Value><s:Subcode><s:Value>" + std::string(subcode) +
                    "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">" +
                    escaped(reason) + "</s:Text></s:Reason></s:Fault>");
}

}  // namespace kestrel::onvif
