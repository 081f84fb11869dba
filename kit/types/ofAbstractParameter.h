// The kit's parameter base: a named, typed, observable value that groups can hold.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

template <typename T>
class ofParameter;
class ofParameterGroup;
class ofAbstractParameter;

namespace of_priv {
struct GroupData;
// The groups that hold one parameter value; weak, so a group may go first.
using ParentList = std::vector<std::weak_ptr<GroupData>>;
// Notifies the parameter-changed event of every live parent, then of their parents.
void notifyParents(const ParentList& parents, ofAbstractParameter& changed);
void addParent(ParentList& parents, ofParameterGroup& parent);
}  // namespace of_priv

class ofAbstractParameter {
public:
    virtual ~ofAbstractParameter() = default;

    virtual std::string getName() const = 0;
    virtual void setName(const std::string& name) = 0;
    virtual std::string toString() const = 0;
    virtual void fromString(const std::string& text) = 0;

    // Run-time type name of the parameter object itself (mangled, compared as text).
    virtual std::string type() const { return typeid(*this).name(); }
    // Run-time type name of the value type.
    virtual std::string valueType() const = 0;
    virtual std::string getEscapedName() const;

    virtual bool isSerializable() const = 0;
    virtual bool isReadOnly() const = 0;
    // A new parameter object sharing value, name and events with this one.
    virtual std::shared_ptr<ofAbstractParameter> newReference() const = 0;

    virtual void setParent(ofParameterGroup& parent) = 0;

    template <typename T>
    ofParameter<T>& cast() {
        return dynamic_cast<ofParameter<T>&>(*this);
    }
    template <typename T>
    const ofParameter<T>& cast() const {
        return dynamic_cast<const ofParameter<T>&>(*this);
    }
    ofParameterGroup& castGroup();
    const ofParameterGroup& castGroup() const;

    static std::string escape(const std::string& name);
};
