// Listener order, replacement, removal during notification and stopping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ofEvent.h"

namespace {

// Recorder writes tag plus value into a shared log, so the order of entries shows the order in
// which listeners ran.
struct Recorder {
    std::vector<std::string>* log;
    std::string tag;
    void onInt(int& v) { log->push_back(tag + std::to_string(v)); }
    // Returning true reports the event as handled, which skips every listener with a later
    // position.
    bool onIntStop(int&) {
        log->push_back(tag + "stop");
        return true;
    }
    // Logs "sender" or "none" depending on whether a non-null sender reached the listener.
    void onIntWithSender(const void* sender, int&) { log->push_back(tag + (sender ? "sender" : "none")); }
    void onVoid() { log->push_back(tag); }
};

// SelfRemover removes itself and, if given, another listener from inside its own callback, using
// the same priorities (50 and 300) they were added with.
struct SelfRemover {
    ofEvent<int>* event;
    std::vector<std::string>* log;
    Recorder* other = nullptr;
    void onInt(int&) {
        log->push_back("remover");
        ofRemoveListener(*event, this, &SelfRemover::onInt, 50);
        if (other) ofRemoveListener(*event, other, &Recorder::onInt, 300);
    }
};

}  // namespace

// A lower priority runs first, and equal priorities run in the order they were added, so b (0)
// runs before a and c (both 200): b1, a1, c1.
TEST(ofEvent, ListenersRunInAscendingPriorityThenAddingOrder) {
    std::vector<std::string> log;
    Recorder a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
    ofEvent<int> event;
    ofAddListener(event, &a, &Recorder::onInt, 200);
    ofAddListener(event, &b, &Recorder::onInt, 0);
    ofAddListener(event, &c, &Recorder::onInt, 200);
    int v = 1;
    ofNotifyEvent(event, v);
    EXPECT_EQ(log, (std::vector<std::string>{"b1", "a1", "c1"}));
}

// Adding a again at 200 replaces its entry at 100 instead of adding a second one, so the size
// stays 2 and a now runs after b (150): b2, a2.
TEST(ofEvent, AddingAnAttachedListenerAgainReplacesIt) {
    std::vector<std::string> log;
    Recorder a{&log, "a"}, b{&log, "b"};
    ofEvent<int> event;
    ofAddListener(event, &a, &Recorder::onInt, 100);
    ofAddListener(event, &b, &Recorder::onInt, 150);
    ofAddListener(event, &a, &Recorder::onInt, 200);
    EXPECT_EQ(event.size(), 2u);
    int v = 2;
    ofNotifyEvent(event, v);
    EXPECT_EQ(log, (std::vector<std::string>{"b2", "a2"}));
}

// The remover runs first at priority 50 and removes later (300) before later's turn comes. So
// later never runs, even in the first notification, and the second notification finds no
// listeners.
TEST(ofEvent, ListenerMayRemoveItselfAndOthersWhileNotified) {
    std::vector<std::string> log;
    ofEvent<int> event;
    Recorder later{&log, "later"};
    SelfRemover remover{&event, &log, &later};
    ofAddListener(event, &remover, &SelfRemover::onInt, 50);
    ofAddListener(event, &later, &Recorder::onInt, 300);
    int v = 3;
    ofNotifyEvent(event, v);
    ofNotifyEvent(event, v);
    EXPECT_EQ(log, (std::vector<std::string>{"remover"}));
    EXPECT_EQ(event.size(), 0u);
}

TEST(ofEvent, ListenerReturningTrueStopsTheRest) {
    std::vector<std::string> log;
    Recorder a{&log, "a"}, b{&log, "b"};
    ofEvent<int> event;
    ofAddListener(event, &a, &Recorder::onIntStop, 10);
    ofAddListener(event, &b, &Recorder::onInt, 20);
    int v = 4;
    // ofNotifyEvent returns true when a listener stopped the notification.
    EXPECT_TRUE(ofNotifyEvent(event, v));
    EXPECT_EQ(log, (std::vector<std::string>{"astop"}));
}

TEST(ofEvent, SenderReachesListenersThatTakeIt) {
    std::vector<std::string> log;
    Recorder a{&log, "a"};
    ofEvent<int> event;
    ofAddListener(event, &a, &Recorder::onIntWithSender);
    int v = 5;
    // Passing &a gives "asender", and the call without a sender gives "anone".
    ofNotifyEvent(event, v, &a);
    ofNotifyEvent(event, v);
    EXPECT_EQ(log, (std::vector<std::string>{"asender", "anone"}));
}

TEST(ofEvent, VoidEventNotifiesAndRemoves) {
    std::vector<std::string> log;
    Recorder a{&log, "a"};
    ofEvent<void> event;
    ofAddListener(event, &a, &Recorder::onVoid);
    ofNotifyEvent(event);
    ofRemoveListener(event, &a, &Recorder::onVoid);
    // After removal, this notification reaches no one, so the log keeps only the first "a".
    ofNotifyEvent(event, &a);
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}
