// The kit's XML class over pugixml.
#include "ofXml.h"

#include <sstream>

#include "SafeFileReader.h"
#include "SafeFileWriter.h"
#include "ofUtils.h"

// Wraps pugixml as a handle pair: a document held by shared_ptr and one node inside it, so every
// child or attribute handed out keeps the whole document alive. load reads the file and passes the
// text to parse, which tries each document range newest first, keeps the first that parses and
// passes the depth check, and only then swaps it in. save and trySave serialize through
// documentText and write with SafeFileWriter.
std::string ofXml::Attribute::getValue() const { return attribute.value(); }

bool ofXml::Attribute::set(const std::string& value) { return attribute.set_value(value.c_str()); }

std::string ofXml::Attribute::getName() const { return attribute.name(); }

// doc is declared before node, so it is built first and *doc is valid here; node starts on the
// document node.
ofXml::ofXml() : doc(std::make_shared<pugi::xml_document>()), node(*doc) {}

namespace {

// Stops at the first element nested deeper than the limit.
class DepthCheck : public pugi::xml_tree_walker {
public:
    bool tooDeep = false;
    // Returning false ends the traversal, so the walk stops at the first element that is too deep.
    bool for_each(pugi::xml_node& node) override {
        // depth() is 0 for the children of the node walked, here the document node.
        if (node.type() == pugi::node_element && depth() >= ofXml::maxDepth) tooDeep = true;
        return !tooDeep;
    }
};

class TextWriter : public pugi::xml_writer {
public:
    std::string text;
    // pugixml may hand the text over in several pieces; each is appended as raw bytes.
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

bool ofXml::load(const std::string& path) {
    // Only a regular file, checked before it is opened: a FIFO would block, a device may act.
    std::string content;
    if (!SafeFileReader::read(ofToDataPath(path, false), content).ok) return false;
    return parse(content);
}

bool ofXml::parse(const std::string& content) {
    constexpr unsigned int options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
    for (const auto& range : SafeFileWriter::documentsIn(content)) {
        // A fresh document per range, so a range that fails leaves doc and node as they were.
        auto fresh = std::make_shared<pugi::xml_document>();
        // A range that does not parse falls through to the older one after it.
        if (!fresh->load_buffer(content.data() + range.first, range.second, options, pugi::encoding_auto)) continue;
        DepthCheck depth;
        fresh->traverse(depth);
        // A document that parses but nests too deep fails the whole call; older ranges are not
        // tried.
        if (depth.tooDeep) return false;
        doc = fresh;
        // node must follow the swap; the old document is freed once no other handle shares it.
        node = *doc;
        return true;
    }
    return false;
}

std::string ofXml::documentText() const {
    TextWriter out;
    doc->save(out, "\t", pugi::format_indent, pugi::encoding_auto);
    return out.text;
}

bool ofXml::save(const std::string& path) const { return trySave(path).ok; }

FileResult ofXml::trySave(const std::string& path) const {
    return SafeFileWriter::write(ofToDataPath(path, false), documentText());
}

// An empty node from pugixml yields an ofXml that tests false but still shares the document.
ofXml ofXml::getChild(const std::string& name) const { return ofXml(doc, node.child(name.c_str())); }

ofXml ofXml::appendChild(const std::string& name) { return ofXml(doc, node.append_child(name.c_str())); }

ofXml ofXml::getFirstChild() const { return ofXml(doc, node.first_child()); }

ofXml::Attribute ofXml::getAttribute(const std::string& name) const {
    return Attribute(doc, node.attribute(name.c_str()));
}

ofXml::Attribute ofXml::appendAttribute(const std::string& name) {
    return Attribute(doc, node.append_attribute(name.c_str()));
}

std::string ofXml::getName() const { return node.name(); }

std::string ofXml::getValue() const { return node.text().as_string(""); }

void ofXml::set(const std::string& text) {
    // Elements left inside (a hand edit, a group that is gone) must not swallow the value.
    pugi::xml_node target;
    // Only direct children are searched; text inside nested elements is never taken.
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            target = child;
            break;
        }
    }
    // With no text child, one is put first, where getValue finds it.
    if (!target) target = node.prepend_child(pugi::node_pcdata);
    target.set_value(text.c_str());
}

bool ofXml::isText() const { return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata; }

std::string ofXml::toString(const std::string& indent) const {
    std::ostringstream out;
    node.print(out, indent.c_str(), pugi::format_indent);
    return out.str();
}
