// The hub setter: builds a parameter group from the hub's records for one client name (or from
// a control_info description), notices every change of the group and publishes all values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "GetterRecord.h"
#include "HubChannel.h"
#include "InputDescriptor.h"
#include "ParameterRecord.h"
#include "ofEvent.h"
#include "ofParameterGroup.h"

class ofxHDSetter {
public:
    // A setter whose hub channel is open, or an empty pointer when it cannot be opened; then,
    // when whyNot is given, it receives the reason in words.
    static std::shared_ptr<ofxHDSetter> create(const std::string& clientName, int capacity,
                                               std::string* whyNot = nullptr);
    ~ofxHDSetter();
    ofxHDSetter(const ofxHDSetter&) = delete;
    ofxHDSetter& operator=(const ofxHDSetter&) = delete;

    // With true, builds the group from the control_info file the registry names; false does nothing.
    void setup(bool fromControlInfo);
    // Once per frame: reads the getter block until the group is built, then publishes when dirty.
    void update();
    // The group once loaded, else an empty pointer.
    std::shared_ptr<ofParameterGroup> getGroup();

    void onParameterChanged(ofAbstractParameter& parameter);
    bool buildGroupFromRecords(const std::vector<GetterRecord>& list);
    bool buildGroupFromInputs(const std::vector<InputDescriptor>& inputs);
    void addIntParameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record);
    void addFloatParameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record);
    void addVec2Parameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record);
    void addVec3Parameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record);
    void addVec4Parameter(std::shared_ptr<ofParameterGroup> target, const GetterRecord& record);

    static constexpr int kListenerPriority = 200;

    ofEvent<ofParameterGroup> groupLoadedEvent;  // notified with the group after every build
    std::string name;                            // the client name
    std::shared_ptr<ofParameterGroup> group;     // shared with the application; empty until built
    std::vector<ParameterRecord> records;        // record i belongs to parameter i of the group
    HubChannel channel;
    bool loaded = false;  // the group has been built
    bool dirty = false;   // a parameter changed since the last successful publish

private:
    ofxHDSetter() = default;
    // The build steps every build shares.
    bool prepareGroup();
    void appendRecord(const ParameterRecord& element);
    bool announceGroup();
    // Copies parameter i's value into record i; false when the parameter is not of the record's kind.
    bool copyValue(size_t i);
};
