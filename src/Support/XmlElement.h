// XmlElement: one element of the small XML document model: a name, optional text and child
// elements in document order. No attributes, namespaces, comments or mixed content.
//
// Threads: appendChildElt (and so appendChild) and mapChildren take the element's own lock, so
// a tree may be built on one thread while the name map is read on another. The other
// operations take no lock: one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"

class XmlElement;
using XmlElementPtr = std::shared_ptr<XmlElement>;

class XmlElement : public platform::Object {
public:
    explicit XmlElement(std::string name) : name_(std::move(name)) {}  // initWithName
    // Lets go of the subtree without recursion, however deep it is.
    ~XmlElement() override;
    static XmlElementPtr elementWithName(std::string name);
    std::string className() const override { return "XmlElement"; }

    // Makes a child with that name (and text), appends it and answers it.
    XmlElementPtr appendChild(std::string name);
    XmlElementPtr appendChild(std::string name, std::string innerText);
    void appendChildElt(XmlElementPtr child);

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // nullopt: the element has no text (unlike the empty text).
    const std::optional<std::string>& innerText() const { return innerText_; }
    void setInnerText(std::optional<std::string> text) { innerText_ = std::move(text); }
    void updateInnerText(std::optional<std::string> text) { setInnerText(std::move(text)); }
    // Children in document order (empty before the first append).
    const std::vector<XmlElementPtr>& children() const { return children_; }

    // Child name -> the first child of that name; built on first use, rebuilt after an append.
    std::map<std::string, XmlElementPtr> mapChildren();

    // Appends the element's text form (CR LF line ends, one tab before each child).
    void appendToString(std::string& out) const;

private:
    std::string name_;
    std::vector<XmlElementPtr> children_;
    std::optional<std::string> innerText_;
    std::optional<std::map<std::string, XmlElementPtr>> _mapChildren;
    std::mutex mutex_;
};
