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

// At most length - 1 characters of text, the rest zero bytes, a zero byte in the last position.
void putFieldText(uint8_t* field, size_t length, const std::string& text) {
    std::memset(field, 0, length);
    size_t n = std::min(std::strlen(text.c_str()), length - 1);
    std::memcpy(field, text.c_str(), n);
}

}  // namespace

HubChannel::~HubChannel() { close(); }

int HubChannel::open(std::string clientName, uint32_t recordCapacity) {
    capacity = recordCapacity;
    size = hubBlockSize(recordCapacity);
    // Sizes reach the system as 32 bits: a larger block cannot be opened, so no image is made.
    image = size <= 0xFFFFFFFFu ? new (std::nothrow) uint8_t[static_cast<size_t>(size)] : nullptr;
    bool ok = image != nullptr;
    if (ok) {
        std::memset(image, 0, static_cast<size_t>(size));
        ok = getter.open((clientName + "_getter").c_str(), size) == 0 &&
             setter.open((clientName + "_setter").c_str(), size) == 0 &&
             knocker.setPath((clientName + "_knocker").c_str()) == 0;
    }
    if (!ok) {
        close();  // capacity stays as stored, name stays empty
        return -1;
    }
    std::strncpy(name, clientName.c_str(), sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    return 0;
}

void HubChannel::close() {
    delete[] image;
    image = nullptr;
    size = 0;
    getter.close();
    setter.close();
    knocker.close();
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

    uint32_t n = static_cast<uint32_t>(std::min<size_t>(records.size(), capacity));
    hubWriteU32(image + kDataTagOffset, tag);
    hubWriteU32(image + kCountOffset, n);
    for (uint32_t i = 0; i < n; ++i) {
        const ParameterRecord& record = records[i];
        uint8_t* slot = image + kBlockHeaderSize + static_cast<size_t>(i) * kRecordSize;
        putFieldText(slot + kRecordNameOffset, kRecordNameSize, record.name);
        hubWriteI32(slot + kRecordTypeOffset, record.type);
        if (record.type == HubValueText) {
            putFieldText(slot + kRecordTextOffset, kRecordTextSize, record.text);
        } else {
            // The hub's min, max and reserved bytes of the slot stay as last read.
            std::memcpy(slot + kRecordValueOffset, record.value.data(), kRecordFieldSize);
        }
    }

    auto* setterView = static_cast<uint8_t*>(setter.lock());
    if (setterView == nullptr) return false;
    std::memcpy(setterView + kDataTagOffset, image + kDataTagOffset, static_cast<size_t>(size) - kDataTagOffset);
    setter.unlock();
    return true;
}

bool HubChannel::publish(const std::vector<ParameterRecord>& records) {
    if (!writeRecords(records, kHubTag)) return false;
    return knocker.knock() == 0;
}
