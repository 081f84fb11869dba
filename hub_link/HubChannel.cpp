// HubChannel: reading the hub's records and publishing the client's, through the image.
#include "HubChannel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "BlockHeader.h"
#include "HubRecord.h"
#include "HubValueType.h"

namespace {

// The bytes of a fixed text field up to its first zero byte, at most the field's length.
std::string fieldText(const uint8_t* field, size_t length) {
    const void* end = std::memchr(field, 0, length);
    size_t n = end == nullptr ? length : static_cast<size_t>(static_cast<const uint8_t*>(end) - field);
    return std::string(reinterpret_cast<const char*>(field), n);
}

// At most length - 1 characters of text, the rest zero bytes, a zero byte in the last position;
// true when that changed the field.
bool putFieldText(uint8_t* field, size_t length, const std::string& text) {
    size_t n = std::min(std::strlen(text.c_str()), length - 1);
    bool same = std::memcmp(field, text.c_str(), n) == 0;
    for (size_t i = n; same && i < length; ++i) same = field[i] == 0;
    if (same) return false;
    std::memset(field, 0, length);
    std::memcpy(field, text.c_str(), n);
    return true;
}

// Copies bytes into place; true when that changed them.
bool putBytes(uint8_t* to, const void* from, size_t length) {
    if (std::memcmp(to, from, length) == 0) return false;
    std::memcpy(to, from, length);
    return true;
}

// A few words for the errors an open meets, after the system's number.
std::string errorText(DWORD error) {
    const char* words = nullptr;
    switch (error) {
        case ERROR_FILE_NOT_FOUND: words = "file not found"; break;
        case ERROR_PATH_NOT_FOUND: words = "path not found"; break;
        case ERROR_TOO_MANY_OPEN_FILES: words = "too many open files"; break;
        case ERROR_ACCESS_DENIED: words = "access denied"; break;
        case ERROR_INVALID_HANDLE: words = "the name belongs to another kind of object"; break;
        case ERROR_NOT_ENOUGH_MEMORY: words = "not enough memory"; break;
        case ERROR_INVALID_PARAMETER: words = "invalid parameter"; break;
        case ERROR_INVALID_NAME: words = "invalid name"; break;
        case ERROR_FILENAME_EXCED_RANGE: words = "name too long"; break;
        default: break;
    }
    std::string text = "error " + std::to_string(error);
    return words != nullptr ? text + " (" + words + ")" : text;
}

// Why a block did not open.
std::string blockFailure(const std::string& blockName, const SharedBlock& block, uint32_t capacity, uint64_t size) {
    if (block.refusedSize != 0) {
        return "the block \"" + blockName + "\" has " + std::to_string(block.refusedSize) + " bytes, too few for " +
               std::to_string(capacity) + " records (" + std::to_string(size) + " bytes)";
    }
    std::string what = block.mutexRefused ? "the mutex \"" + blockName + "_mutex\"" : "the block \"" + blockName + "\"";
    return what + " does not open: " + errorText(GetLastError());
}

}  // namespace

HubChannel::~HubChannel() { close(); }

int HubChannel::open(std::string clientName, uint32_t recordCapacity) {
    capacity = recordCapacity;
    size = hubBlockSize(recordCapacity);
    failure.clear();
    const std::string getterName = clientName + "_getter";
    const std::string setterName = clientName + "_setter";
    const std::string knockerName = clientName + "_knocker";
    // Sizes reach the system as 32 bits: a larger block cannot be opened, so no image is made.
    if (size > 0xFFFFFFFFu) {
        failure = "blocks of " + std::to_string(capacity) + " records are larger than 4 GiB";
    } else if ((image = new (std::nothrow) uint8_t[static_cast<size_t>(size)]) == nullptr) {
        failure = "no memory for the image of " + std::to_string(capacity) + " records";
    } else {
        std::memset(image, 0, static_cast<size_t>(size));
        if (getter.open(getterName.c_str(), size) != 0) {
            failure = blockFailure(getterName, getter, capacity, size);
        } else if (setter.open(setterName.c_str(), size) != 0) {
            failure = blockFailure(setterName, setter, capacity, size);
        } else if (knocker.setPath(knockerName.c_str()) != 0) {
            failure = "the doorbell's name \"" + knockerName + "\" is longer than " +
                      std::to_string(Knocker::kMaxName) + " characters";
        }
    }
    if (!failure.empty()) {
        close();  // capacity stays as stored, name stays empty
        return -1;
    }
    std::strncpy(name, clientName.c_str(), sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    changedSlot.assign(capacity, 0);
    return 0;
}

void HubChannel::close() {
    delete[] image;
    image = nullptr;
    size = 0;
    getter.close();
    setter.close();
    knocker.close();
    forgetCopies();
}

void HubChannel::forgetCopies() {
    wholeImageChanged = true;
    headerChanged = false;
    changedSlots.clear();
    std::fill(changedSlot.begin(), changedSlot.end(), 0);
}

void HubChannel::slotChanged(uint32_t i) {
    if (changedSlot[i]) return;
    changedSlot[i] = 1;
    changedSlots.push_back(i);
}

bool HubChannel::readBlock(SharedBlock& block) {
    auto* view = static_cast<const uint8_t*>(block.lock());
    if (view == nullptr) return false;
    if (hubReadU32(view + kDataTagOffset) != kHubTag) {
        block.unlock();
        return false;
    }
    std::memcpy(image, view, static_cast<size_t>(size));
    block.unlock();
    wholeImageChanged = true;  // the setter block is to repeat all of it
    return true;
}

bool HubChannel::readRecords(std::vector<GetterRecord>& list) {
    if (!readBlock(getter)) return false;
    // Parsed from the image, after the lock is gone.
    list.clear();
    uint32_t n = std::min(hubReadU32(image + kCountOffset), capacity);
    list.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* slot = image + kBlockHeaderSize + static_cast<size_t>(i) * kRecordSize;
        GetterRecord record;
        record.name = fieldText(slot + kRecordNameOffset, kRecordNameSize);
        record.type = hubReadI32(slot + kRecordTypeOffset);
        if (record.type == HubValueText) {
            record.text = fieldText(slot + kRecordTextOffset, kRecordTextSize);
        } else {
            std::memcpy(record.value.data(), slot + kRecordValueOffset, kRecordFieldSize);
            std::memcpy(record.min.data(), slot + kRecordMinOffset, kRecordFieldSize);
            std::memcpy(record.max.data(), slot + kRecordMaxOffset, kRecordFieldSize);
        }
        list.push_back(std::move(record));
    }
    return true;
}

bool HubChannel::writeRecords(const std::vector<ParameterRecord>& records, uint32_t tag) {
    auto* getterView = static_cast<const uint8_t*>(getter.lock());
    if (getterView == nullptr) return false;
    uint32_t hubTag = hubReadU32(getterView + kHubTagOffset);
    getter.unlock();  // never both locks at once
    if (hubTag != kHubTag) return false;

    // The image is edited where its bytes change, and those places are noted, so that the copy
    // under the setter's lock takes only them: the hub reads the same block as from a whole copy.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(records.size(), capacity));
    uint8_t header[8];
    hubWriteU32(header, tag);
    hubWriteU32(header + 4, n);
    if (putBytes(image + kDataTagOffset, header, sizeof(header))) headerChanged = true;
    for (uint32_t i = 0; i < n; ++i) {
        const ParameterRecord& record = records[i];
        uint8_t* slot = image + kBlockHeaderSize + static_cast<size_t>(i) * kRecordSize;
        uint8_t type[4];
        hubWriteI32(type, record.type);
        bool changed = putFieldText(slot + kRecordNameOffset, kRecordNameSize, record.name);
        changed |= putBytes(slot + kRecordTypeOffset, type, sizeof(type));
        if (record.type == HubValueText) {
            changed |= putFieldText(slot + kRecordTextOffset, kRecordTextSize, record.text);
        } else {
            // The hub's min, max and reserved bytes of the slot stay as last read.
            changed |= putBytes(slot + kRecordValueOffset, record.value.data(), kRecordFieldSize);
        }
        if (changed) slotChanged(i);
    }

    auto* setterView = static_cast<uint8_t*>(setter.lock());
    if (setterView == nullptr) return false;  // the changes stay noted for the next write
    // A hub that cleared the block (as one may when it starts again) is given all of it.
    if (std::memcmp(setterView + kDataTagOffset, copiedHeader, sizeof(copiedHeader)) != 0) wholeImageChanged = true;
    if (wholeImageChanged) {
        std::memcpy(setterView + kDataTagOffset, image + kDataTagOffset, static_cast<size_t>(size) - kDataTagOffset);
    } else {
        if (headerChanged) std::memcpy(setterView + kDataTagOffset, image + kDataTagOffset, sizeof(header));
        for (uint32_t i : changedSlots) {
            size_t at = kBlockHeaderSize + static_cast<size_t>(i) * kRecordSize;
            std::memcpy(setterView + at, image + at, kRecordSize);
        }
    }
    std::memcpy(copiedHeader, image + kDataTagOffset, sizeof(copiedHeader));
    setter.unlock();
    wholeImageChanged = false;
    headerChanged = false;
    for (uint32_t i : changedSlots) changedSlot[i] = 0;
    changedSlots.clear();
    return true;
}

bool HubChannel::publish(const std::vector<ParameterRecord>& records) {
    if (!writeRecords(records, kHubTag)) return false;
    if (knocker.knock() == 0) return true;
    // No hub listening: it may be starting again and may rewrite the block, so the next write
    // is whole.
    wholeImageChanged = true;
    return false;
}
