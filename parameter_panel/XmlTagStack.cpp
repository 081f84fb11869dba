// The settings file's tag stack: lookups, appends and number texts over the kit's ofXml.
#include "XmlTagStack.h"

#include <cassert>
#include <cctype>
#include <limits>
#include <locale>
#include <sstream>

#include "ofUtils.h"

bool isNotAlphanumeric(unsigned char byte) {
    return !((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'));
}

XmlTagStack::XmlTagStack() { stack.push_back(root); }

bool XmlTagStack::loadFile(const std::string& path) {
    const bool loaded = root.load(path);
    stack.clear();
    stack.push_back(root);
    return loaded;
}

bool XmlTagStack::loadText(const std::string& content) {
    const bool loaded = root.parse(content);
    stack.clear();
    stack.push_back(root);
    return loaded;
}

bool XmlTagStack::enter(const std::string& name) {
    ofXml child = current().getChild(name);
    if (!child) return false;
    stack.push_back(child);
    return true;
}

void XmlTagStack::leave() {
    assert(stack.size() > 1 && "leave() without a matching enter()");
    if (stack.size() > 1) stack.pop_back();  // the document node stays, whatever the caller does
}

bool XmlTagStack::enterOrCreate(const std::string& name, const std::string& attributeName,
                                const std::string& attributeValue) {
    findOrAppend(name);
    if (!attributeName.empty()) writeAttribute(name, attributeName, attributeValue);
    return enter(name);
}

std::string XmlTagStack::readAttribute(const std::string& name, const std::string& attributeName,
                                       const std::string& defaultValue) const {
    ofXml child = current().getChild(name);
    if (!child) return defaultValue;
    ofXml::Attribute attribute = child.getAttribute(attributeName);
    if (!attribute) return defaultValue;
    return attribute.getValue();
}

std::string XmlTagStack::readAttribute(const std::string& name, const std::string& attributeName,
                                       const char* defaultValue) const {
    return readAttribute(name, attributeName, std::string(defaultValue));
}

std::string XmlTagStack::readText(const std::string& name, const std::string& defaultValue) const {
    ofXml child = current().getChild(name);
    if (!child) return defaultValue;
    return child.getValue();
}

std::string XmlTagStack::readText(const std::string& name, const char* defaultValue) const {
    return readText(name, std::string(defaultValue));
}

int32_t XmlTagStack::readInt(const std::string& name, const int32_t& defaultValue) const {
    ofXml child = current().getChild(name);
    if (!child) return defaultValue;
    return textToInt(child.getValue());
}

double XmlTagStack::readDouble(const std::string& name, const double& defaultValue) const {
    ofXml child = current().getChild(name);
    if (!child) return defaultValue;
    return textToDouble(child.getValue());
}

int32_t XmlTagStack::writeAttribute(const std::string& name, const std::string& attributeName,
                                    const std::string& value) {
    ofXml child = current().getChild(name);
    if (!child) return -1;
    ofXml::Attribute attribute = child.getAttribute(attributeName);
    if (!attribute) attribute = child.appendAttribute(attributeName);
    if (!attribute) return -1;
    attribute.set(value);
    return 0;
}

int32_t XmlTagStack::writeInt(const std::string& name, const int32_t& value) {
    return writeText(name, intText(value));
}

int32_t XmlTagStack::writeDouble(const std::string& name, const double& value) {
    return writeText(name, doubleText(value));
}

int32_t XmlTagStack::writeText(const std::string& name, const std::string& value) {
    ofXml child = findOrAppend(name);
    if (!child) return -1;
    child.set(value);
    return 0;
}

int32_t XmlTagStack::writeText(const std::string& name, const char* value) {
    return writeText(name, std::string(value));
}

ofXml XmlTagStack::findOrAppend(const std::string& name) {
    ofXml child = current().getChild(name);
    // No element can bear an empty name: pugixml would write a stand-in name that no lookup
    // finds, so each save would append one more such element.
    if (!child && !name.empty()) child = current().appendChild(name);
    return child;
}

std::string XmlTagStack::makeTag(const std::string& parameterName) {
    std::string tag = parameterName;
    for (char& c : tag) {
        if (isNotAlphanumeric(static_cast<unsigned char>(c))) c = '_';
    }
    // An element name cannot begin with a digit: the parser would refuse the whole file.
    if (!tag.empty() && tag[0] >= '0' && tag[0] <= '9') tag.insert(0, 1, '_');
    return tag;
}

namespace {

// The classic locale keeps the texts the same whatever locale the program runs under.
template <class T>
std::string streamText(const T& value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipDigits(const std::string& text, std::size_t i) {
    while (i < text.size() && isDigit(text[i])) ++i;
    return i;
}

}  // namespace

std::string XmlTagStack::intText(int32_t value) { return streamText(value); }

std::string XmlTagStack::doubleText(double value) { return streamText(value); }

int32_t XmlTagStack::textToInt(const std::string& text) { return ofToInt(text); }

double XmlTagStack::textToDouble(const std::string& text) {
    // Take the longest leading decimal number: [sign] digits [. digits] [e [sign] digits],
    // with at least one mantissa digit; an exponent without digits is not part of it.
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t integerEnd = skipDigits(text, i);
    std::size_t end = integerEnd;
    bool hasDigits = integerEnd > i;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fractionEnd = skipDigits(text, end + 1);
        hasDigits = hasDigits || fractionEnd > end + 1;
        end = fractionEnd;
    }
    if (!hasDigits) return 0.0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const std::size_t exponentEnd = skipDigits(text, e);
        if (exponentEnd > e) end = exponentEnd;
    }
    // The stream converts the well-formed number exactly; beyond the double range it gives
    // the largest finite value of that sign, so an absurd text never turns into infinity.
    std::istringstream in(text.substr(start, end - start));
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    return value;
}
