/*
 * Builds a tree of named elements, looks children up by name and writes the tree as text. The
 * child vector owns the order, while the name map is a cache made from it on demand and thrown
 * away at each append. Both hold references to the children, which matters when the tree is taken
 * apart.
 */
#include "Support/XmlElement.h"

#include "Support/XMLUtilities.h"

XmlElement::~XmlElement() {
    // Children this element holds the last reference to are emptied here, one level after
    // another, so that destroying each one recurses no further: a deep tree costs heap, not stack.
    _mapChildren.reset();
    std::vector<XmlElementPtr> pending = std::move(children_);
    while (!pending.empty()) {
        XmlElementPtr child = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means that only this loop still holds the child; a subtree that someone
        // else holds is left whole.
        if (child && child.use_count() == 1) {
            // The map's references must go first: a grandchild still in it would count 2 when its
            // turn comes and keep its own children.
            child->_mapChildren.reset();
            for (auto& grandChild : child->children_) pending.push_back(std::move(grandChild));
            child->children_.clear();
        }
    }
}

XmlElementPtr XmlElement::elementWithName(std::string name) { return std::make_shared<XmlElement>(std::move(name)); }

XmlElementPtr XmlElement::appendChild(std::string name) {
    auto child = std::make_shared<XmlElement>(std::move(name));
    appendChildElt(child);
    return child;
}

XmlElementPtr XmlElement::appendChild(std::string name, std::string innerText) {
    auto child = std::make_shared<XmlElement>(std::move(name));
    // The text is set before the append, so a thread that finds the child through mapChildren sees
    // it complete.
    child->setInnerText(std::move(innerText));
    appendChildElt(child);
    return child;
}

void XmlElement::appendChildElt(XmlElementPtr child) {
    if (!child) return;
    std::lock_guard lock(mutex_);
    children_.push_back(std::move(child));
    _mapChildren.reset();
}

std::map<std::string, XmlElementPtr> XmlElement::mapChildren() {
    std::lock_guard lock(mutex_);
    if (!_mapChildren) {
        _mapChildren.emplace();
        for (auto& c : children_) _mapChildren->emplace(c->name(), c);  // emplace keeps the first
    }
    // Answers a copy, made under the lock, so a later append cannot disturb the caller's map.
    return *_mapChildren;
}

void XmlElement::appendToString(std::string& out) const {
    // No text and no children gives "<a />", while the empty text gives "<a>", a line end and
    // "</a>".
    if (!innerText_ && children_.empty()) {
        out += "<" + name_ + " />\r\n";
        return;
    }
    out += "<" + name_ + ">";
    if (innerText_ && !innerText_->empty())
        out += stringWithXMLEntitiesEncoded(stringWithXMLForbiddenCharactersRemoved(*innerText_));
    else
        out += "\r\n";
    for (auto& c : children_) {
        out += "\t";
        c->appendToString(out);
    }
    out += "</" + name_ + ">\r\n";
}
