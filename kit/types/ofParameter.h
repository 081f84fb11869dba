// ofParameter<T>: a shared, named value with a range and a changed event. Copies and new
// references share one value; set notifies the listeners and then every parent group.
#pragma once

#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "ofAbstractParameter.h"
#include "ofColor.h"
#include "ofEvent.h"
#include "ofRectangle.h"
#include "ofVec2f.h"
#include "ofVec3f.h"
#include "ofVec4f.h"

namespace of_priv {

// Detection idiom: the specialization is chosen only when `ostream << const T&` is well formed.
// Otherwise void_t fails to substitute and the false_type primary is used.
template <class T, class = void>
struct HasStreamOut : std::false_type {};
template <class T>
struct HasStreamOut<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

// Same idiom for `istream >> T&`. fromString uses it to decide whether text can set the value at
// all.
template <class T, class = void>
struct HasStreamIn : std::false_type {};
template <class T>
struct HasStreamIn<T, std::void_t<decltype(std::declval<std::istream&>() >> std::declval<T&>())>>
    : std::true_type {};

// Serializable exactly when the value type has both stream operators.
template <class T>
constexpr bool isStreamable = HasStreamOut<T>::value && HasStreamIn<T>::value;

}  // namespace of_priv

// The range a parameter has until its creator sets one.
template <class T, class = void>
struct ofParameterDefaultRange {
    // Types with no specialization get a value-initialized range, so min and max are equal, as for
    // a string with "" to "".
    static T min() { return T(); }
    static T max() { return T(); }
};
template <class T>
struct ofParameterDefaultRange<T, std::enable_if_t<std::is_integral<T>::value>> {
    // Integers default to their full range, for example int from -2147483648 to 2147483647.
    static T min() { return std::numeric_limits<T>::lowest(); }
    static T max() { return std::numeric_limits<T>::max(); }
};
template <class T>
struct ofParameterDefaultRange<T, std::enable_if_t<std::is_floating_point<T>::value>> {
    // Floating values default to 0 to 1, and so do each of the vector components below, through
    // their scalar constructors.
    static T min() { return T(0); }
    static T max() { return T(1); }
};
template <>
struct ofParameterDefaultRange<ofVec2f> {
    static ofVec2f min() { return ofVec2f(0.f); }
    static ofVec2f max() { return ofVec2f(1.f); }
};
template <>
struct ofParameterDefaultRange<ofVec3f> {
    static ofVec3f min() { return ofVec3f(0.f); }
    static ofVec3f max() { return ofVec3f(1.f); }
};
template <>
struct ofParameterDefaultRange<ofVec4f> {
    static ofVec4f min() { return ofVec4f(0.f); }
    static ofVec4f max() { return ofVec4f(1.f); }
};
template <class P>
struct ofParameterDefaultRange<ofColor_<P>> {
    // Colours default from transparent black up to opaque white in their own range: 0 to 255 for
    // ofColor, 0 to 1 for ofFloatColor.
    static ofColor_<P> min() { return ofColor_<P>(0, 0, 0, 0); }
    static ofColor_<P> max() {
        float l = ofColor_<P>::limit();
        return ofColor_<P>(l, l, l, l);
    }
};

// Each ofParameter is a handle to one shared Value. Copies, newReference and group members all
// read and write the same value, name, range, listeners and parent list.
template <typename ParameterType>
class ofParameter : public ofAbstractParameter {
public:
    using value_type = ParameterType;

    // Every constructor allocates fresh shared state, so obj is never null. The copy constructor
    // copies that pointer, and no move constructor is declared, so a move falls back to the copy.
    ofParameter() : obj(std::make_shared<Value>()) {}
    ofParameter(const ParameterType& v) : obj(std::make_shared<Value>(v)) {}
    ofParameter(const std::string& name, const ParameterType& v) : obj(std::make_shared<Value>(v)) {
        obj->name = name;
    }
    ofParameter(const std::string& name, const ParameterType& v, const ParameterType& min,
                const ParameterType& max)
        : obj(std::make_shared<Value>(v)) {
        obj->name = name;
        obj->min = min;
        obj->max = max;
    }
    // A copy shares the value, as a reference does.
    ofParameter(const ofParameter&) = default;
    // Assigning a parameter assigns its value, as the kit does.
    ofParameter& operator=(const ofParameter& other) {
        // Copies only the value into this handle's own shared state; the two parameters stay
        // separate. Self-assignment is skipped, but a handle sharing other's state still goes
        // through set and notifies with an unchanged value.
        if (this != &other) set(other.get());
        return *this;
    }
    ofParameter& operator=(const ParameterType& v) { return set(v); }

    // The reference points into the shared Value, so a later set through any handle changes what
    // it reads.
    const ParameterType& get() const { return obj->value; }
    const ParameterType* operator->() const { return &obj->value; }
    operator const ParameterType&() const { return obj->value; }

    // Stores the value, then notifies this value's listeners and every parent group,
    // also when the value did not change.
    ofParameter& set(const ParameterType& v) {
        // The value is stored before notifying, so listeners that call get() already see it. This
        // handle's listeners run first, then parent groups, innermost first.
        obj->value = v;
        obj->changedE.notify(this, obj->value);
        // Walks only the groups that are still alive. Each is reached through the parent list
        // shared by every handle.
        of_priv::notifyParents(obj->parents, *this);
        return *this;
    }
    // The name is changed before set, so listeners already see the new name.
    ofParameter& set(const std::string& name, const ParameterType& v) {
        setName(name);
        return set(v);
    }
    ofParameter& set(const std::string& name, const ParameterType& v, const ParameterType& min,
                     const ParameterType& max) {
        setName(name);
        // The range is written before set, so listeners see the new range. The value is not
        // clamped to it.
        obj->min = min;
        obj->max = max;
        return set(v);
    }

    // Range writes neither clamp the value nor notify.
    void setMin(const ParameterType& min) { obj->min = min; }
    void setMax(const ParameterType& max) { obj->max = max; }
    const ParameterType& getMin() const { return obj->min; }
    const ParameterType& getMax() const { return obj->max; }

    // Listeners join the shared event, so they fire for a set made through any handle of this
    // value.
    template <class Obj, class Method>
    void addListener(Obj* listener, Method method, int priority = OF_EVENT_ORDER_AFTER_APP) {
        obj->changedE.add(listener, method, priority);
    }
    template <class Obj, class Method>
    void removeListener(Obj* listener, Method method, int priority = OF_EVENT_ORDER_AFTER_APP) {
        obj->changedE.remove(listener, method, priority);
    }
    // Counts the listeners on the shared event, which every handle of this value reaches.
    std::size_t getNumListeners() const { return obj->changedE.size(); }

    std::string getName() const override { return obj->name; }
    void setName(const std::string& name) override { obj->name = name; }

    // Uses the type's operator<<, for example "0.5, 1" for ofVec2f(0.5, 1). Types without one give
    // an empty string.
    std::string toString() const override {
        if constexpr (of_priv::HasStreamOut<ParameterType>::value) {
            std::ostringstream out;
            out << obj->value;
            return out.str();
        } else {
            return std::string();
        }
    }
    void fromString(const std::string& text) override {
        // Extraction starts from a copy of the current value. set runs whatever the parse gave, so
        // listeners fire even for unparseable text. Types without operator>> ignore the text and
        // never notify.
        if constexpr (of_priv::HasStreamIn<ParameterType>::value) {
            ParameterType v = obj->value;
            std::istringstream in(text);
            in >> v;
            set(v);
        }
    }

    // Implementation-defined, usually mangled, type name. It is compared as text, never shown.
    std::string valueType() const override { return typeid(ParameterType).name(); }
    // Needs both stream operators and the flag. A type with only operator<< is never serializable,
    // even when the flag is true.
    bool isSerializable() const override { return of_priv::isStreamable<ParameterType> && obj->serializable; }
    void setSerializable(bool serializable) { obj->serializable = serializable; }
    bool isReadOnly() const override { return false; }

    // The copy constructor shares obj, so the new object sees the same value, name, listeners and
    // parents.
    std::shared_ptr<ofAbstractParameter> newReference() const override {
        return std::make_shared<ofParameter<ParameterType>>(*this);
    }
    // Adds the group to the shared parent list, so a set through any handle of this value notifies
    // it.
    void setParent(ofParameterGroup& parent) override { of_priv::addParent(obj->parents, parent); }

    // Compares the shared state, not the values: two parameters holding equal values but made
    // separately are not references.
    bool isReferenceTo(const ofParameter& other) const { return obj == other.obj; }
    ofParameter<ParameterType> newReferenceTyped() const { return *this; }

private:
    // State shared by all handles of one parameter. It lives until the last handle, group member
    // or read-only wrapper drops it.
    struct Value {
        Value()
            : value(), min(ofParameterDefaultRange<ParameterType>::min()),
              max(ofParameterDefaultRange<ParameterType>::max()) {}
        explicit Value(const ParameterType& v)
            : value(v), min(ofParameterDefaultRange<ParameterType>::min()),
              max(ofParameterDefaultRange<ParameterType>::max()) {}
        ParameterType value;
        ParameterType min;
        ParameterType max;
        std::string name;
        ofEvent<ParameterType> changedE;
        bool serializable = true;
        // Weak references, so a group can be destroyed first; notifyParents skips it once it has
        // expired.
        of_priv::ParentList parents;
    };
    std::shared_ptr<Value> obj;
};

// Read access to a read-only parameter's value whatever its Friend, for code that knows
// only the value type.
template <typename ParameterType>
class ofReadOnlyParameterBase : public ofAbstractParameter {
public:
    // Lets code that knows only the value type read a read-only parameter without naming its
    // Friend.
    virtual const ParameterType& getValue() const = 0;
};

// A parameter that only its Friend can set; everybody else reads it.
template <typename ParameterType, typename Friend>
class ofReadOnlyParameter : public ofReadOnlyParameterBase<ParameterType> {
public:
    ofReadOnlyParameter() = default;
    // Copies the handle, so the wrapper shares p's value. Sets that the owner makes through p are
    // seen here and fire these listeners.
    ofReadOnlyParameter(ofParameter<ParameterType>& p) : parameter(p) {}
    ofReadOnlyParameter(const ParameterType& v) : parameter(v) {}
    ofReadOnlyParameter(const std::string& name, const ParameterType& v) : parameter(name, v) {}
    ofReadOnlyParameter(const std::string& name, const ParameterType& v, const ParameterType& min,
                        const ParameterType& max)
        : parameter(name, v, min, max) {}

    // All reads go to the wrapped parameter's shared state.
    const ParameterType& get() const { return parameter.get(); }
    const ParameterType& getValue() const override { return parameter.get(); }
    const ParameterType* operator->() const { return &parameter.get(); }
    operator const ParameterType&() const { return parameter.get(); }
    const ParameterType& getMin() const { return parameter.getMin(); }
    const ParameterType& getMax() const { return parameter.getMax(); }

    // Listeners attach to the wrapped parameter's event, so they fire for the Friend's sets.
    template <class Obj, class Method>
    void addListener(Obj* listener, Method method, int priority = OF_EVENT_ORDER_AFTER_APP) {
        parameter.addListener(listener, method, priority);
    }
    template <class Obj, class Method>
    void removeListener(Obj* listener, Method method, int priority = OF_EVENT_ORDER_AFTER_APP) {
        parameter.removeListener(listener, method, priority);
    }

    std::string getName() const override { return parameter.getName(); }
    void setName(const std::string& name) override { parameter.setName(name); }
    std::string toString() const override { return parameter.toString(); }
    // Goes to the wrapped parameter's fromString, which sets the value and notifies as any set
    // does.
    void fromString(const std::string& text) override { parameter.fromString(text); }
    std::string valueType() const override { return parameter.valueType(); }
    bool isSerializable() const override { return parameter.isSerializable(); }
    bool isReadOnly() const override { return true; }
    // The copy shares the wrapped parameter's state, so the new reference reads every later
    // change.
    std::shared_ptr<ofAbstractParameter> newReference() const override {
        return std::make_shared<ofReadOnlyParameter<ParameterType, Friend>>(*this);
    }
    void setParent(ofParameterGroup& parent) override { parameter.setParent(parent); }

protected:
    // Protected, so only derived classes and Friend can reach the settable handle.
    ofParameter<ParameterType> parameter;  // the wrapped, settable parameter
    friend Friend;
};

// The friend that may set a read-only parameter through the parameter it wraps.
template <typename ParameterType>
class ofxROPSetter {
public:
    using ReadOnly = ofReadOnlyParameter<ParameterType, ofxROPSetter<ParameterType>>;
    // Hands out the wrapped settable handle. Sets made through it, or through any copy of it,
    // reach every reader.
    static ofParameter<ParameterType>& parameterOf(ReadOnly& p) { return p.parameter; }
    // Sets the value and notifies, exactly as ofParameter::set does.
    static void set(ReadOnly& p, const ParameterType& v) { p.parameter.set(v); }
};
