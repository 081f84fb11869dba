// ofParameterGroup: an ordered, named collection of parameter references with a
// parameter-changed event that fires for every change of any member, at any depth.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ofEvent.h"
#include "ofParameter.h"

namespace of_priv {
struct GroupData {
    std::string name;
    std::vector<std::shared_ptr<ofAbstractParameter>> parameters;  // in the order of adding
    ofEvent<ofAbstractParameter> parameterChangedE;
    ParentList parents;
    bool serializable = true;
};
}  // namespace of_priv

class ofParameterGroup : public ofAbstractParameter {
public:
    ofParameterGroup();
    template <typename... Args>
    ofParameterGroup(const std::string& name, Args&... parameters) : ofParameterGroup() {
        setName(name);
        (add(parameters), ...);
    }
    ofParameterGroup(const ofParameterGroup&) = default;  // shares the group
    ofParameterGroup& operator=(const ofParameterGroup&) = default;

    // Appends a reference sharing the parameter's value; a repeated name is kept (with a warning).
    void add(ofAbstractParameter& parameter);
    template <typename... Args>
    void add(ofAbstractParameter& first, Args&... rest) {
        add(first);
        (add(rest), ...);
    }
    void clear();

    std::size_t size() const;
    ofAbstractParameter& get(std::size_t position);
    const ofAbstractParameter& get(std::size_t position) const;
    ofAbstractParameter& get(const std::string& name);
    bool contains(const std::string& name) const;
    ofAbstractParameter& operator[](std::size_t position) { return get(position); }

    template <typename T>
    ofParameter<T>& get(std::size_t position) {
        return get(position).cast<T>();
    }
    ofParameter<int>& getInt(std::size_t position) { return get<int>(position); }
    ofParameter<float>& getFloat(std::size_t position) { return get<float>(position); }
    ofParameterGroup& getGroup(std::size_t position) { return get(position).castGroup(); }

    ofEvent<ofAbstractParameter>& parameterChangedE();
    // Fires this group's event with the changed parameter, then its parents'.
    void notifyParameterChanged(ofAbstractParameter& changed);

    std::string getName() const override;
    void setName(const std::string& name) override;
    std::string toString() const override;
    void fromString(const std::string& text) override;
    std::string valueType() const override;
    bool isSerializable() const override;
    void setSerializable(bool serializable);
    bool isReadOnly() const override { return false; }
    std::shared_ptr<ofAbstractParameter> newReference() const override;
    void setParent(ofParameterGroup& parent) override;

    bool isReferenceTo(const ofParameterGroup& other) const { return obj == other.obj; }

    std::vector<std::shared_ptr<ofAbstractParameter>>::iterator begin() { return obj->parameters.begin(); }
    std::vector<std::shared_ptr<ofAbstractParameter>>::iterator end() { return obj->parameters.end(); }

private:
    friend void of_priv::addParent(of_priv::ParentList&, ofParameterGroup&);
    std::shared_ptr<of_priv::GroupData> obj;
};
