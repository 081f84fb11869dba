// The kit's XML class: a shared pugixml document and a handle to one of its nodes.
#pragma once

#include <memory>
#include <string>

#include <pugixml.hpp>

#include "FileResult.h"

class ofXml {
public:
    // A value attribute of one element; empty when the element has no such attribute.
    class Attribute {
    public:
        Attribute() = default;
        std::string getValue() const;  // empty text for an empty attribute
        bool set(const std::string& value);
        std::string getName() const;
        explicit operator bool() const { return !attribute.empty(); }

    private:
        friend class ofXml;
        Attribute(const std::shared_ptr<pugi::xml_document>& d, pugi::xml_attribute a) : doc(d), attribute(a) {}
        std::shared_ptr<pugi::xml_document> doc;
        pugi::xml_attribute attribute;
    };

    // Elements nested deeper than this make a load fail: no settings document comes near it,
    // and a save writes one tab per level, so a small, deeply nested file would grow with the
    // square of its depth.
    static constexpr int maxDepth = 256;

    ofXml();  // a new empty document, standing on its document node

    // Resolves the path in the data folder, reads it with SafeFileReader (never waiting on a
    // FIFO, links followed only as a shared folder allows) and parses it; a path that is not a
    // regular file fails. On failure the object keeps its document and node. Logs nothing.
    bool load(const std::string& path);
    // Parses the text of a file (parse_default with comments and processing instructions,
    // which a save writes back where they were; encoding_auto). A document nested deeper than
    // maxDepth fails. Of a file whose rewrite in place was cut short, the newest whole document
    // it holds is taken (SafeFileWriter::documentsIn). On failure the object keeps its
    // document and node.
    bool parse(const std::string& content);
    // The whole document as a file holds it (tab indent, format_indent, encoding_auto).
    std::string documentText() const;
    // Writes the whole document (tab indent, format_indent, encoding_auto) with
    // SafeFileWriter: a failed write never leaves a half-written file where a good one stood,
    // and the file keeps its links, mode, owner and ACL. True only when the file was written.
    bool save(const std::string& path) const;
    // As save, telling what failed.
    FileResult trySave(const std::string& path) const;

    ofXml getChild(const std::string& name) const;  // first child node of that name, or empty
    ofXml appendChild(const std::string& name);     // empty unless this is a document or element
    ofXml getFirstChild() const;                    // first child node of any kind
    Attribute getAttribute(const std::string& name) const;
    Attribute appendAttribute(const std::string& name);

    std::string getName() const;
    std::string getValue() const;  // text of the first PCDATA/CDATA child, empty when none
    // Sets the element's text, the one getValue reads: its first text or CDATA child (a CDATA
    // node stays CDATA), or a new text node put in front of its other children when it has
    // none. Child elements stay.
    void set(const std::string& text);

    bool isText() const;  // a PCDATA or CDATA node
    std::string toString(const std::string& indent = "\t") const;
    explicit operator bool() const { return !node.empty(); }

private:
    ofXml(const std::shared_ptr<pugi::xml_document>& d, pugi::xml_node n) : doc(d), node(n) {}
    std::shared_ptr<pugi::xml_document> doc;
    pugi::xml_node node;
};
