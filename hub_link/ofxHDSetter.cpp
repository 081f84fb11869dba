// ofxHDSetter: records to parameters and back.
#include "ofxHDSetter.h"

#include <new>
#include <typeinfo>

#include "ControlInfoReader.h"
#include "HubValueType.h"
#include "ofColor.h"
#include "ofLog.h"
#include "ofParameter.h"
#include "ofVec2f.h"
#include "ofVec3f.h"
#include "ofVec4f.h"

namespace {

float valueFloat(const std::array<uint8_t, 64>& field, size_t component = 0) {
    // Component i is the f32 at byte offset 4 x i, so component 3 is bytes 12 to 15 of the 64-byte
    // field.
    return hubReadFloat(field.data() + 4 * component);
}

template <class Vec>
Vec vecFrom(const std::array<uint8_t, 64>& field, int n) {
    // Only the first n components come from the field; any further component keeps what Vec's
    // default construction gives it.
    Vec v;
    for (int i = 0; i < n; ++i) v[i] = valueFloat(field, static_cast<size_t>(i));
    return v;
}

void putFloats(std::array<uint8_t, 64>& field, const float* values, int n) {
    // Writes n floats at 4-byte strides; bytes from 4 x n up keep their earlier contents.
    for (int i = 0; i < n; ++i) hubWriteFloat(field.data() + 4 * i, values[i]);
}

// The parameter at a position as the given kind, or null (a group changed behind the setter's back).
template <class T>
ofParameter<T>* parameterAt(ofParameterGroup& group, size_t i) {
    // Guards the lookup, because records and group can drift apart in size when the application
    // edits the group.
    if (i >= group.size()) return nullptr;
    ofAbstractParameter& p = group.get(i);
    // Every publish asks this of every parameter: the exact kind, the common case, is told
    // without a search of the class tree.
    if (typeid(p) == typeid(ofParameter<T>)) return static_cast<ofParameter<T>*>(&p);
    // Catches kinds derived from ofParameter<T>; any other kind gives null, which copyValue
    // reports as false.
    return dynamic_cast<ofParameter<T>*>(&p);
}

template <class Vec>
void addVecParameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record, int n) {
    size_t bytes = static_cast<size_t>(4 * n);
    // The range check covers only the 4 x n bytes in use; a vec2 looks at 8 bytes of min and 8 of
    // max.
    bool ranged = hubBytesAreSet(record.min.data(), record.max.data(), bytes);
    ofParameter<Vec> p;
    p.setName(record.name);
    p.set(vecFrom<Vec>(record.value, n));
    if (ranged) {
        p.setMin(vecFrom<Vec>(record.min, n));
        p.setMax(vecFrom<Vec>(record.max, n));
    }
    target->add(p);
}

}  // namespace

std::shared_ptr<ofxHDSetter> ofxHDSetter::create(const std::string& clientName, int capacity, std::string* whyNot) {
    // The constructor is private, which is why the object is made with new here and not by
    // make_shared.
    std::shared_ptr<ofxHDSetter> setter(new ofxHDSetter());
    setter->name = clientName;
    // The capacity becomes the record slot count of the channel's blocks; the setter is handed out
    // only when the channel opened.
    if (setter->channel.open(setter->name, static_cast<uint32_t>(capacity)) == 0) return setter;
    if (whyNot != nullptr) *whyNot = setter->channel.failure;
    return nullptr;  // the setter goes; its destructor closes the channel again, harmlessly
}

ofxHDSetter::~ofxHDSetter() {
    // The application may keep the group after the setter is gone.
    if (group) ofRemoveListener(group->parameterChangedE(), this, &ofxHDSetter::onParameterChanged, kListenerPriority);
    // Closing the channel releases both blocks and the doorbell.
    channel.close();
}

// Only marks the change; the copy into records and the publish wait for the next update.
void ofxHDSetter::onParameterChanged(ofAbstractParameter&) { dirty = true; }

bool ofxHDSetter::prepareGroup() {
    bool created = false;
    // The group is made at most once, so a second build adds to the same group.
    if (!group) {
        try {
            group = std::make_shared<ofParameterGroup>();
            created = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!group) {
        ofLogError("ofxHDSetter(): Alloc failed - can't new ofParameterGroup", std::string());
        return false;
    }
    // Naming and the listener happen only for a newly made group, so repeated builds never
    // register the listener twice.
    if (created) {
        group->setName(name);
        ofAddListener(group->parameterChangedE(), this, &ofxHDSetter::onParameterChanged, kListenerPriority);
    }
    return true;
}

void ofxHDSetter::appendRecord(const ParameterRecord& element) { records.push_back(element); }

bool ofxHDSetter::announceGroup() {
    // Listeners receive the group after the records are appended; the build result is always true
    // from here.
    ofNotifyEvent(groupLoadedEvent, *group);
    return true;
}

bool ofxHDSetter::buildGroupFromRecords(const std::vector<GetterRecord>& list) {
    // The loop appends exactly one record per parameter, in list order; copyValue relies on record
    // i matching parameter i.
    if (!prepareGroup()) return false;
    // Every value is set before its parameter joins the group: a build never sets dirty.
    for (const GetterRecord& record : list) {
        // Codes 0 and 1, bool and event, both give a bool parameter read from the value's f32.
        if (hubIsBoolType(record.type)) {
            ofParameter<bool> p;
            p.setName(record.name);
            p.set(hubBoolFromFloat(valueFloat(record.value)));
            group->add(p);
        } else if (record.type == HubValueText) {
            ofParameter<std::string> p;
            p.setName(record.name);
            p.set(record.text);
            group->add(p);
        } else if (record.type == HubValueInt) {
            addIntParameter(group, record);
        } else if (record.type == HubValueVec2) {
            addVec2Parameter(group, record);
        } else if (record.type == HubValueVec3) {
            addVec3Parameter(group, record);
        } else if (record.type == HubValueVec4) {
            addVec4Parameter(group, record);
        } else if (record.type == HubValueColor) {
            ofParameter<ofColor> p;
            p.setName(record.name);
            // A byte color keeps its four raw bytes r, g, b, a from value[0] to value[3], not f32
            // fields.
            p.set(ofColor(record.value[0], record.value[1], record.value[2], record.value[3]));
            group->add(p);
        } else if (record.type == HubValueFloatColor) {
            ofParameter<ofFloatColor> p;
            p.setName(record.name);
            // A float color reads four f32 from bytes 0, 4, 8 and 12.
            p.set(ofFloatColor(valueFloat(record.value, 0), valueFloat(record.value, 1), valueFloat(record.value, 2),
                               valueFloat(record.value, 3)));
            group->add(p);
        } else {
            // Code 10 and any code not matched above get a float parameter.
            addFloatParameter(group, record);
        }
        appendRecord(record);
    }
    return announceGroup();
}

void ofxHDSetter::addIntParameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record) {
    // Min and max are kept as f32 and turned into ints only when a range is set; a max of 10.7
    // becomes 10.
    float min = valueFloat(record.min);
    float max = valueFloat(record.max);
    ofParameter<int> p;
    p.setName(record.name);
    p.set(hubIntFromFloat(valueFloat(record.value)));
    // A range of 0 to 0 reads as no range, so such a parameter is left without min and max.
    if (hubFloatRangeIsSet(min, max)) {
        p.setMin(hubIntFromFloat(min));
        p.setMax(hubIntFromFloat(max));
    }
    target->add(p);
}

void ofxHDSetter::addFloatParameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record) {
    float min = valueFloat(record.min);
    float max = valueFloat(record.max);
    ofParameter<float> p;
    p.setName(record.name);
    p.set(valueFloat(record.value));
    // Here too 0 and 0 mean no range, while a NaN bound counts as set.
    if (hubFloatRangeIsSet(min, max)) {
        p.setMin(min);
        p.setMax(max);
    }
    target->add(p);
}

void ofxHDSetter::addVec2Parameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record) {
    addVecParameter<ofVec2f>(target, record, 2);
}

void ofxHDSetter::addVec3Parameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record) {
    addVecParameter<ofVec3f>(target, record, 3);
}

void ofxHDSetter::addVec4Parameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record) {
    addVecParameter<ofVec4f>(target, record, 4);
}

bool ofxHDSetter::copyValue(size_t i) {
    // The record's type picks the parameter kind; when the parameter at i is absent or of another
    // kind the record keeps its previous value.
    ParameterRecord& record = records[i];
    ofParameterGroup& g = *group;
    if (hubIsBoolType(record.type)) {
        auto* p = parameterAt<bool>(g, i);
        if (p == nullptr) return false;
        // True is written as 1.0 and false as 0.0, which hubBoolFromFloat reads back unchanged.
        hubWriteFloat(record.value.data(), p->get() ? 1.0f : 0.0f);
    } else if (record.type == HubValueText) {
        auto* p = parameterAt<std::string>(g, i);
        if (p == nullptr) return false;
        record.text = p->get();
    } else if (record.type == HubValueInt) {
        auto* p = parameterAt<int>(g, i);
        if (p == nullptr) return false;
        // Ints above 2^24 round on the way to f32; 16777217 is published as 16777216.
        hubWriteFloat(record.value.data(), hubFloatFromInt(p->get()));
    } else if (record.type == HubValueVec2) {
        auto* p = parameterAt<ofVec2f>(g, i);
        if (p == nullptr) return false;
        putFloats(record.value, p->get().getPtr(), 2);
    } else if (record.type == HubValueVec3) {
        auto* p = parameterAt<ofVec3f>(g, i);
        if (p == nullptr) return false;
        putFloats(record.value, p->get().getPtr(), 3);
    } else if (record.type == HubValueVec4) {
        auto* p = parameterAt<ofVec4f>(g, i);
        if (p == nullptr) return false;
        putFloats(record.value, p->get().getPtr(), 4);
    } else if (record.type == HubValueFloatColor) {
        auto* p = parameterAt<ofFloatColor>(g, i);
        if (p == nullptr) return false;
        putFloats(record.value, p->get().getPtr(), 4);
    } else if (record.type == HubValueColor) {
        auto* p = parameterAt<ofColor>(g, i);
        if (p == nullptr) return false;
        const unsigned char* c = p->get().getPtr();
        // The four color bytes go raw into value[0] to value[3], matching how the build reads
        // them.
        std::copy(c, c + 4, record.value.begin());
    } else {
        auto* p = parameterAt<float>(g, i);
        if (p == nullptr) return false;
        hubWriteFloat(record.value.data(), p->get());
    }
    return true;
}

void ofxHDSetter::update() {
    if (!loaded) {
        std::vector<GetterRecord> list;
        // A failed read or build leaves loaded false, so the next frame tries the getter block
        // again.
        if (channel.readRecords(list)) loaded = buildGroupFromRecords(list);
        if (!loaded) return;
    }
    // Nothing is published on frames without a change; a parameter edit sets dirty through the
    // listener.
    if (!dirty) return;
    // A record whose parameter is gone or of another kind keeps its last value.
    for (size_t i = 0; i < records.size(); ++i) copyValue(i);
    // A failed publish leaves dirty true, so the next update copies and publishes again.
    dirty = !channel.publish(records);
}

// Hides a half-built or failed group until a build has succeeded.
std::shared_ptr<ofParameterGroup> ofxHDSetter::getGroup() { return loaded ? group : nullptr; }

void ofxHDSetter::setup(bool fromControlInfo) {
    if (!fromControlInfo) return;
    std::vector<InputDescriptor> inputs;
    // When the file cannot be read loaded stays false, and update then builds from the getter
    // block.
    loaded = readControlInfo(channel.name, &inputs);
    // A successful build sets loaded, so update never reads the getter block afterwards.
    if (loaded) loaded = buildGroupFromInputs(inputs);
}

bool ofxHDSetter::buildGroupFromInputs(const std::vector<InputDescriptor>& inputs) {
    if (!prepareGroup()) return false;
    // Only bool, text and int get their own kinds here; every other code, vectors and colors
    // included, gets a float parameter.
    for (const InputDescriptor& input : inputs) {
        ParameterRecord record;
        record.name = input.name;
        record.type = input.type;
        // With an int default of 2.7 the record holds 2.7 while the parameter holds 2, until
        // copyValue rewrites the record on the next publish.
        hubWriteFloat(record.value.data(), input.defaultValue);  // not truncated, also for int
        bool ranged = hubFloatRangeIsSet(input.minValue, input.maxValue);
        if (hubIsBoolType(input.type)) {
            ofParameter<bool> p;
            p.setName(input.name);
            // The same rule as hubBoolFromFloat: only a default above 0.0 gives true.
            p.set(input.defaultValue > 0.0f);
            group->add(p);
        } else if (input.type == HubValueText) {
            // A text record carries its value in text, so the numeric field is cleared.
            record.value.fill(0);
            record.text = input.text;
            ofParameter<std::string> p;
            p.setName(input.name);
            p.set(input.text);
            group->add(p);
        } else if (input.type == HubValueInt) {
            ofParameter<int> p;
            p.setName(input.name);
            p.set(hubIntFromFloat(input.defaultValue));
            if (ranged) {
                p.setMin(hubIntFromFloat(input.minValue));
                p.setMax(hubIntFromFloat(input.maxValue));
            }
            group->add(p);
        } else {
            ofParameter<float> p;
            p.setName(input.name);
            p.set(input.defaultValue);
            if (ranged) {
                p.setMin(input.minValue);
                p.setMax(input.maxValue);
            }
            group->add(p);
        }
        appendRecord(record);
    }
    return announceGroup();
}
