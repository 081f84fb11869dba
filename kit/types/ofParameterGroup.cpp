// Groups and the upward propagation of parameter changes.
#include "ofParameterGroup.h"

#include <sstream>
#include <stdexcept>

#include "ofLog.h"

namespace of_priv {

// Depth first: each live parent fires its event, then its own parents do, before the next sibling
// is visited. A group reached through two paths fires once per path. The sender is nullptr.
void notifyParents(const ParentList& parents, ofAbstractParameter& changed) {
    for (const auto& weak : parents) {
        if (auto parent = weak.lock()) {
            parent->parameterChangedE.notify(nullptr, changed);
            notifyParents(parent->parents, changed);
        }
    }
}

// Keeps only the live entries, then appends the new parent. Adding to the same group twice gives
// two entries, and two notifications per change.
void addParent(ParentList& parents, ofParameterGroup& parent) {
    // Drop expired entries so a value re-added to short-lived groups does not grow without end.
    std::vector<std::weak_ptr<GroupData>> live;
    for (auto& w : parents) {
        if (!w.expired()) live.push_back(w);
    }
    // parent.obj converts to a weak_ptr, so the parameter does not keep the group alive.
    live.push_back(parent.obj);
    parents.swap(live);
}

}  // namespace of_priv

ofParameterGroup::ofParameterGroup() : obj(std::make_shared<of_priv::GroupData>()) {}

// Stores a new reference rather than a copy of the value, so sets made through the original handle
// are seen in the group and notify it.
void ofParameterGroup::add(ofAbstractParameter& parameter) {
    auto reference = parameter.newReference();
    // Checked before appending, so only earlier members are compared. The duplicate is still
    // added, and get(name) returns the earlier one.
    if (contains(reference->getName())) {
        ofLogWarning("ofParameterGroup") << "Adding another parameter with same name '" << reference->getName()
                                         << "' to group '" << getName() << "'";
    }
    // setParent goes through the reference, but it reaches the parent list shared with the
    // original parameter.
    reference->setParent(*this);
    obj->parameters.push_back(reference);
}

// Drops only this group's references; the values live on in the other handles.
void ofParameterGroup::clear() { obj->parameters.clear(); }

std::size_t ofParameterGroup::size() const { return obj->parameters.size(); }

// at() throws std::out_of_range for a position at or past size().
ofAbstractParameter& ofParameterGroup::get(std::size_t position) { return *obj->parameters.at(position); }

const ofAbstractParameter& ofParameterGroup::get(std::size_t position) const {
    return *obj->parameters.at(position);
}

// Linear search that returns the first member with that name, in the order they were added.
ofAbstractParameter& ofParameterGroup::get(const std::string& name) {
    for (auto& p : obj->parameters) {
        if (p->getName() == name) return *p;
    }
    throw std::out_of_range("ofParameterGroup: no parameter named " + name);
}

bool ofParameterGroup::contains(const std::string& name) const {
    for (auto& p : obj->parameters) {
        if (p->getName() == name) return true;
    }
    return false;
}

ofEvent<ofAbstractParameter>& ofParameterGroup::parameterChangedE() { return obj->parameterChangedE; }

// Lets a caller raise the group's event by hand. The order is the same as for a set: this group
// first, then its parents.
void ofParameterGroup::notifyParameterChanged(ofAbstractParameter& changed) {
    obj->parameterChangedE.notify(nullptr, changed);
    of_priv::notifyParents(obj->parents, changed);
}

std::string ofParameterGroup::getName() const { return obj->name; }

void ofParameterGroup::setName(const std::string& name) { obj->name = name; }

// Writes one "name: value" line per member, in order, for example "size: 3\n" for an int parameter
// named size holding 3. A nested group's lines follow with no prefix.
std::string ofParameterGroup::toString() const {
    std::ostringstream out;
    for (auto& p : obj->parameters) out << p->getName() << ": " << p->toString() << "\n";
    return out.str();
}

// Reading a group from text does nothing.
void ofParameterGroup::fromString(const std::string&) {}

std::string ofParameterGroup::valueType() const { return typeid(ofParameterGroup).name(); }

bool ofParameterGroup::isSerializable() const { return obj->serializable; }

void ofParameterGroup::setSerializable(bool serializable) { obj->serializable = serializable; }

// The copy shares GroupData, so members added through either object are seen by both.
std::shared_ptr<ofAbstractParameter> ofParameterGroup::newReference() const {
    return std::make_shared<ofParameterGroup>(*this);
}

void ofParameterGroup::setParent(ofParameterGroup& parent) { of_priv::addParent(obj->parents, parent); }

// dynamic_cast to a reference throws std::bad_cast when the parameter is not a group.
ofParameterGroup& ofAbstractParameter::castGroup() { return dynamic_cast<ofParameterGroup&>(*this); }

const ofParameterGroup& ofAbstractParameter::castGroup() const {
    return dynamic_cast<const ofParameterGroup&>(*this);
}

std::string ofAbstractParameter::getEscapedName() const { return escape(getName()); }

// Each byte outside 0-9, A-Z, a-z, '_', '-' and '.' that is below 128 becomes '_'. Bytes of 128
// and above pass through, so UTF-8 text survives. The length never changes: "my size/2" gives
// "my_size_2".
std::string ofAbstractParameter::escape(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        bool keep = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
                    u == '-' || u == '.' || u >= 128;
        if (!keep) c = '_';
    }
    return out;
}
