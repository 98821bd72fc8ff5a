// XmlDocument: a root XmlElement and the fixed text layout in which the system writes XML.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Support/XmlElement.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class XmlDocument;
using XmlDocumentPtr = std::shared_ptr<XmlDocument>;

class XmlDocument : public platform::Object {
public:
    // The string-encoding numbers of the platform that documents are written with.
    static constexpr int kEncodingASCII = 1;
    static constexpr int kEncodingUTF8 = 4;
    static constexpr int kEncodingISOLatin1 = 5;
    static constexpr int kEncodingUTF16 = 10;

    static XmlDocumentPtr initWithRootElementName(std::string name);
    static XmlDocumentPtr initWithRootElement(XmlElementPtr root);
    std::string className() const override { return "XmlDocument"; }

    XmlElementPtr rootElement() const { return rootElement_; }

    // The serialised root element, without a declaration ("" without a root).
    std::string documentString() const;
    // The encoding's name for the declaration: 5 "ISO-8859-1", 10 "UTF-16", else "UTF-8".
    static std::string xmlEncodingString(int encoding);
    // The declaration "<?xml version='1.0' encoding='...'?>" CR LF and documentString(), in the
    // encoding (UTF-16 with a byte-order mark, little endian). nullopt when a character cannot be
    // written in that encoding.
    std::optional<platform::Data> documentDataWithEncoding(int encoding) const;
    // NO without a root; YES without writing for no path; else an atomic write and its success.
    bool writeToFile(const std::optional<std::string>& path, int encoding) const;

private:
    XmlElementPtr rootElement_;
};
