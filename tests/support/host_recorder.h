// A stand-in for the QAVO host's three functions that records every call, for tests that need to see
// which events, registrations and trace lines reach the host. The host functions carry no user data,
// so there is one recorder per process; HostRecorderTest installs it for each test and removes it after.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_event_delivery.h"
#include "host/module_globals.h"
#include "host/records.h"
#include "host/status_codes.h"

namespace qavo_test {

struct SentEvent {
    void* context;
    uint32_t type;
    uint16_t domain;
    bool hasData;
    // The record as the host saw it, unpacked (Buffer is not to be followed after the call).
    uint32_t dataType;
    const uint8_t* dataBuffer;
    uint32_t dataBufferSize;
    uint32_t dataSize;
    std::vector<uint8_t> bytes; // DataSize bytes copied from Buffer during the call
};

struct Registration {
    uint32_t actionType;
    uint32_t eventType;
    uint8_t flag;
};

struct LogLine {
    uint32_t level;
    std::string text;
    uint32_t type;
    uint32_t bufferSize;
    uint32_t dataSize;
};

class HostRecorder {
  public:
    static HostRecorder& Instance() {
        static HostRecorder recorder;
        return recorder;
    }

    void Reset() {
        Settle();
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Events.clear();
        m_Registrations.clear();
        m_Lines.clear();
        m_SendResult = QAVO_OK;
        m_RegisterResult = QAVO_OK;
        m_HoldLine = false;
        m_Holding = false;
    }

    void SetSendResult(StatusCode status) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_SendResult = status;
    }
    void SetRegisterResult(StatusCode status) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_RegisterResult = status;
    }

    std::vector<SentEvent> Events() {
        Settle();
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Events;
    }
    std::vector<uint32_t> EventTypes() {
        Settle();
        std::lock_guard<std::mutex> hold(m_Lock);
        std::vector<uint32_t> types;
        for (const SentEvent& e : m_Events)
            types.push_back(e.type);
        return types;
    }
    std::vector<Registration> Registrations() {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Registrations;
    }
    std::vector<LogLine> Lines() {
        Settle();
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Lines;
    }
    // Every line's text, in order, joined: convenient for "contains" checks.
    std::string Log() {
        Settle();
        std::lock_guard<std::mutex> hold(m_Lock);
        std::string all;
        for (const LogLine& l : m_Lines)
            all += l.text + "\x1e";
        return all;
    }
    bool HasLine(uint32_t level, const std::string& text) {
        Settle();
        std::lock_guard<std::mutex> hold(m_Lock);
        for (const LogLine& l : m_Lines)
            if (l.level == level && l.text == text)
                return true;
        return false;
    }

    // Waits until at least `count` events were sent; false after the safety time-out.
    bool WaitForEvents(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Changed.wait_for(hold, limit, [&] { return m_Events.size() >= count; });
    }
    // Waits until a line with this text was written; false after the safety time-out.
    bool WaitForLine(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Changed.wait_for(hold, limit, [&] {
            for (const LogLine& l : m_Lines)
                if (l.text == text)
                    return true;
            return false;
        });
    }

    static StatusCode SendEvent(void* context, uint32_t eventType, uint16_t domainId,
                                TypedBuffer* eventData) {
        HostRecorder& self = Instance();
        SentEvent e{context, eventType, domainId, eventData != nullptr, 0, nullptr, 0, 0, {}};
        if (eventData != nullptr) {
            e.dataType = eventData->Type;
            e.dataBuffer = eventData->Buffer;
            e.dataBufferSize = eventData->BufferSize;
            e.dataSize = eventData->DataSize;
            if (eventData->Buffer != nullptr)
                e.bytes.assign(eventData->Buffer, eventData->Buffer + eventData->DataSize);
        }
        std::lock_guard<std::mutex> hold(self.m_Lock);
        self.m_Events.push_back(std::move(e));
        self.m_Changed.notify_all();
        return self.m_SendResult;
    }

    static StatusCode WriteLog(TypedBuffer* message, uint32_t level) {
        HostRecorder& self = Instance();
        LogLine line{level, std::string(reinterpret_cast<const char*>(message->Buffer)), message->Type,
                     message->BufferSize, message->DataSize};
        std::unique_lock<std::mutex> hold(self.m_Lock);
        const bool held = self.m_HoldLine && line.text == self.m_HeldText;
        self.m_Lines.push_back(std::move(line));
        self.m_Changed.notify_all();
        if (held) {
            // Only the first such line is held, as a slow host would keep one writer.
            self.m_HoldLine = false;
            self.m_Holding = true;
            self.m_Changed.notify_all();
            self.m_Changed.wait(hold, [&] { return !self.m_Holding; });
        }
        return QAVO_OK;
    }

    // The next WriteLog of exactly this text stays inside the host until ReleaseLine.
    void HoldLine(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_HeldText = text;
        m_HoldLine = true;
    }
    bool WaitHoldingLine(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Changed.wait_for(hold, limit, [&] { return m_Holding; });
    }
    void ReleaseLine() {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_HoldLine = false;
        m_Holding = false;
        m_Changed.notify_all();
    }

    static StatusCode RegisterEvent(uint32_t actionType, uint32_t eventType, uint8_t flag) {
        HostRecorder& self = Instance();
        std::lock_guard<std::mutex> hold(self.m_Lock);
        self.m_Registrations.push_back({actionType, eventType, flag});
        return self.m_RegisterResult;
    }

  private:
    // The module hands its events over on a thread of its own: what it raised before a reader asks has
    // reached the host (with its trace lines) by the time the reader looks. From that thread itself
    // (a host function reading back) there is nothing to wait for.
    static void Settle() { (void)FlushHostEvents(10000); }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<SentEvent> m_Events;
    std::vector<Registration> m_Registrations;
    std::vector<LogLine> m_Lines;
    StatusCode m_SendResult = QAVO_OK;
    StatusCode m_RegisterResult = QAVO_OK;
    std::string m_HeldText;
    bool m_HoldLine = false;
    bool m_Holding = false;
};

// Installs the recorder as the host, at full verbosity, with the module's event delivery running as an
// instance runs it, and takes both away again after the test.
class HostRecorderTest : public testing::Test {
  protected:
    void SetUp() override {
        Host().Reset();
        g_TraceVerbosity = 4;
        g_HostContext = nullptr;
        g_HostWriteLog = &HostRecorder::WriteLog;
        g_HostSendEvent = &HostRecorder::SendEvent;
        g_HostRegisterEvent = &HostRecorder::RegisterEvent;
        StartHostEventDelivery();
    }
    void TearDown() override {
        (void)FlushHostEvents(10000);
        StopHostEventDelivery();
        g_HostWriteLog = nullptr;
        g_HostSendEvent = nullptr;
        g_HostRegisterEvent = nullptr;
        g_HostContext = nullptr;
        g_TraceVerbosity = 1;
    }
    static HostRecorder& Host() { return HostRecorder::Instance(); }
};

} // namespace qavo_test
