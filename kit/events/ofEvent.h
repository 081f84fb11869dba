// Events with prioritised listeners: the notification mechanism behind parameters,
// groups, key presses and the panels' draw hooks.
#pragma once

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

// Listeners run from the lowest value to the highest, so with the default of 200 an app listener
// at 100 runs before one added through ofAddListener without a priority.
enum ofEventOrder {
    OF_EVENT_ORDER_BEFORE_APP = 0,
    OF_EVENT_ORDER_APP = 100,
    OF_EVENT_ORDER_AFTER_APP = 200
};

namespace of_priv {

// Identity of one listener: the object plus the bytes of the member (or free) function pointer.
struct ListenerKey {
    const void* object = nullptr;
    // Zero-filled to its full 32 bytes, so bytes past a short pointer are always zero and two keys
    // made from the same object and pointer compare equal.
    std::array<unsigned char, 32> function{};
    bool operator==(const ListenerKey& other) const {
        return object == other.object && function == other.function;
    }
};

template <class F>
ListenerKey makeListenerKey(const void* object, F function) {
    // A callable whose object is larger than 32 bytes, such as a lambda with many captures, is
    // rejected at compile time.
    static_assert(sizeof(F) <= 32, "function pointer too large for a listener key");
    ListenerKey key;
    key.object = object;
    std::memcpy(key.function.data(), &function, sizeof(F));
    return key;
}

// Only a listener returning bool can stop a notification; any other return type counts as false.
template <class R>
bool listenerResult(R&& r) {
    if constexpr (std::is_same_v<std::decay_t<R>, bool>) {
        return r;
    } else {
        return false;
    }
}

// The shared core of ofEvent<T> (Args = T&) and ofEvent<void> (no Args).
// Listeners run in ascending priority, equal priorities in the order of adding; a listener
// returning true stops the rest. Listeners may add or remove listeners while notified.
template <class... Args>
class EventCore {
public:
    using Callback = std::function<bool(const void*, Args...)>;

    EventCore() : data(std::make_shared<Data>()) {}
    // The copy gets its own Data and fresh Listener entries, so adding to or removing from one
    // event never touches the other.
    EventCore(const EventCore& other) : data(std::make_shared<Data>()) { copyFrom(other); }
    EventCore& operator=(const EventCore& other) {
        if (this != &other) {
            // The old Data is dropped rather than cleared; a notify already running keeps its own
            // reference to the old list.
            auto fresh = std::make_shared<Data>();
            data = fresh;
            copyFrom(other);
        }
        return *this;
    }

    template <class Obj, class Method>
    void add(Obj* object, Method method, int priority) {
        // The wrapper tries the form that takes the sender first and falls back to the arguments
        // alone; void listeners return false and never stop the others.
        Callback cb = [object, method](const void* sender, Args... args) -> bool {
            if constexpr (std::is_invocable_v<Method, Obj*, const void*, Args...>) {
                if constexpr (std::is_void_v<std::invoke_result_t<Method, Obj*, const void*, Args...>>) {
                    std::invoke(method, object, sender, args...);
                    return false;
                } else {
                    return listenerResult(std::invoke(method, object, sender, args...));
                }
            } else {
                static_assert(std::is_invocable_v<Method, Obj*, Args...>, "listener signature does not fit the event");
                if constexpr (std::is_void_v<std::invoke_result_t<Method, Obj*, Args...>>) {
                    std::invoke(method, object, args...);
                    return false;
                } else {
                    return listenerResult(std::invoke(method, object, args...));
                }
            }
        };
        // The key is the object together with the method, so the same pair added again replaces
        // the earlier one, whatever its priority.
        insert(makeListenerKey(object, method), std::move(cb), priority);
    }

    template <class Function>
    void add(Function function, int priority) {
        Callback cb = [function](const void* sender, Args... args) -> bool {
            if constexpr (std::is_invocable_v<Function, const void*, Args...>) {
                if constexpr (std::is_void_v<std::invoke_result_t<Function, const void*, Args...>>) {
                    function(sender, args...);
                    return false;
                } else {
                    return listenerResult(function(sender, args...));
                }
            } else {
                if constexpr (std::is_void_v<std::invoke_result_t<Function, Args...>>) {
                    function(args...);
                    return false;
                } else {
                    return listenerResult(function(args...));
                }
            }
        };
        // Free functions and lambdas have a null object, so their key is only the bytes of the
        // callable.
        insert(makeListenerKey(nullptr, function), std::move(cb), priority);
    }

    template <class Obj, class Method>
    void remove(Obj* object, Method method, int priority) {
        // The priority plays no part here; erase finds the listener by its key alone.
        erase(makeListenerKey(object, method), priority);
    }

    template <class Function>
    void remove(Function function, int priority) {
        erase(makeListenerKey(nullptr, function), priority);
    }

    // Returns true only when a listener returned true; the rest of the listeners are then skipped.
    bool notify(const void* sender, Args... args) {
        // The list in force when the notification began: listeners added meanwhile wait for the
        // next one, removed ones are skipped by their flag. Taken by reference, not copied, as
        // parameters notify on every set.
        if (!data->hasListeners.load(std::memory_order_acquire)) return false;  // most parameters have none
        std::shared_ptr<const List> snapshot;
        {
            std::lock_guard<std::mutex> lock(data->mutex);
            // Only the shared pointer is copied under the lock; the list itself is never changed,
            // so listeners can run without the lock and may add or remove listeners without
            // deadlocking.
            snapshot = data->listeners;
        }
        if (!snapshot) return false;
        for (auto& listener : *snapshot) {
            // The entries are shared with the lists made later, so a listener removed earlier in
            // this same pass is already flagged and is skipped.
            if (listener->removed) continue;
            // For ofEvent<T> the arguments are T&, so every listener gets the same object and sees
            // changes made by the listeners before it.
            if (listener->callback(sender, args...)) return true;
        }
        return false;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(data->mutex);
        return data->listeners ? data->listeners->size() : 0;
    }

private:
    // Each entry is held by shared_ptr, so the removed flag set on one list also shows in every
    // snapshot that holds the entry.
    struct Listener {
        ListenerKey key;
        int priority;
        Callback callback;
        bool removed = false;
    };
    using List = std::vector<std::shared_ptr<Listener>>;
    struct Data {
        mutable std::mutex mutex;
        std::shared_ptr<const List> listeners;  // never changed in place: a change makes a new list
        std::atomic<bool> hasListeners{false};  // listeners holds one: notify without the lock if not
        void set(std::shared_ptr<const List> list) {
            // The flag is written under the mutex, and release pairs with the acquire in notify.
            // An empty list therefore lets notify return without locking.
            hasListeners.store(list && !list->empty(), std::memory_order_release);
            listeners = std::move(list);
        }
    };

    void copyFrom(const EventCore& other) {
        std::lock_guard<std::mutex> lock(other.data->mutex);
        if (!other.data->listeners) return;
        auto list = std::make_shared<List>();
        for (auto& l : *other.data->listeners)
            list->push_back(std::make_shared<Listener>(Listener{l->key, l->priority, l->callback, false}));
        data->set(std::move(list));
    }

    // The current list as a new one to change; the caller holds the lock.
    std::shared_ptr<List> editableList() const {
        // The copy is a copy of the pointers only, so the entries and their removed flags stay
        // shared with the old list.
        return data->listeners ? std::make_shared<List>(*data->listeners) : std::make_shared<List>();
    }

    void insert(const ListenerKey& key, Callback cb, int priority) {
        std::lock_guard<std::mutex> lock(data->mutex);
        auto list = editableList();
        for (auto it = list->begin(); it != list->end(); ++it) {
            if ((*it)->key == key) {  // adding an attached listener again replaces it
                (*it)->removed = true;
                list->erase(it);
                break;
            }
        }
        auto pos = list->begin();
        while (pos != list->end() && (*pos)->priority <= priority) ++pos;
        list->insert(pos, std::make_shared<Listener>(Listener{key, priority, std::move(cb), false}));
        data->set(std::move(list));
    }

    void erase(const ListenerKey& key, int /*priority*/) {
        std::lock_guard<std::mutex> lock(data->mutex);
        if (!data->listeners) return;
        // The copy keeps the same order as the current list, so the index found here is also the
        // entry's position in the copy.
        for (auto it = data->listeners->begin(); it != data->listeners->end(); ++it) {
            if ((*it)->key == key) {
                (*it)->removed = true;
                auto list = editableList();
                list->erase(list->begin() + (it - data->listeners->begin()));
                data->set(std::move(list));
                return;
            }
        }
    }

    std::shared_ptr<Data> data;
};

// Wrapping T keeps it from being deduced from the argument, so T comes from the event alone.
template <class T>
struct NonDeduced {
    using type = T;
};

}  // namespace of_priv

template <typename T>
class ofEvent : public of_priv::EventCore<T&> {
public:
    using ArgType = T;
};

template <>
class ofEvent<void> : public of_priv::EventCore<> {};

template <class EventType, class Obj, class Method>
void ofAddListener(EventType& event, Obj* object, Method method, int priority = OF_EVENT_ORDER_AFTER_APP) {
    event.add(object, method, priority);
}

template <class EventType, class Obj, class Method>
void ofRemoveListener(EventType& event, Obj* object, Method method, int priority = OF_EVENT_ORDER_AFTER_APP) {
    // The same object and method must be passed as when the listener was added; the priority is
    // ignored.
    event.remove(object, method, priority);
}

template <class T>
bool ofNotifyEvent(ofEvent<T>& event, typename of_priv::NonDeduced<T>::type& args) {
    return event.notify(nullptr, args);
}

template <class T, class Sender>
bool ofNotifyEvent(ofEvent<T>& event, typename of_priv::NonDeduced<T>::type& args, Sender* sender) {
    // The sender reaches only listeners whose first parameter is const void*.
    return event.notify(sender, args);
}

inline bool ofNotifyEvent(ofEvent<void>& event) { return event.notify(nullptr); }

template <class Sender>
bool ofNotifyEvent(ofEvent<void>& event, Sender* sender) {
    return event.notify(sender);
}
