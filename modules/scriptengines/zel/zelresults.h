// Results the core fills and completes, and the future a script thread waits on.
//
// The exchange: the waiting thread makes a ResultFuture<T>, passes getResult() to the core's
// operation and calls wait(). The core fills the result (setData, setStatus) and posts it to the
// result queue, whose thread calls handle(); that runs the completion the future installed.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RZBuffer.h"
#include "RZConditionSignal.h"
#include "RZMemory.h"
#include "RZMutex.h"
#include "RZString.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace ktl::script {

// The base of every result class: answers its own interface name and "IQueueHandler".
template <class I>
class ResultImplBase : public ImplBase<I, IQueueHandler> {
public:
    using Completion = std::function<void()>;

    ResultImplBase() : m_nStatus(0) {}

    void setStatus(int32_t status) override { m_nStatus = status; }
    ~ResultImplBase() override {}
    virtual int32_t getStatus() { return m_nStatus; }

    // Replaces the completion; the old one is destroyed. Waits for a completion that is running,
    // so a future that clears its completion is never reached by it afterwards.
    void setCompletion(Completion completion) {
        Completion old;
        {
            RZScopedLock guard(m_completionMutex);
            old.swap(m_completion);
            m_completion = std::move(completion);
        }
    }

    // Runs the completion. A second completion of the same result finds the future's flag
    // already set, or no completion at all once the future is gone.
    void handle() override {
        RZScopedLock guard(m_completionMutex);
        if (m_completion) m_completion();
    }

protected:
    int32_t m_nStatus;
    Completion m_completion;

private:
    RZThreadOnlyMutex m_completionMutex;
};

// The status-only result.
using StatusResultImpl = ResultImplBase<IResultBase>;

namespace resultdetail {
inline RZMBString copyText(const char* text) { return RZMBString(text); }
// A new block of exactly length bytes holding a copy, viewed from 0 to length.
RZBuffer copyBytes(const uint8_t* data, uint32_t length);
}  // namespace resultdetail

class AppStaticPropsResultImpl : public ResultImplBase<IAppStaticPropsResult> {
public:
    void setData(const KtlAppStaticProps* props) override;

    RZMBString m_name;
    bool m_bIsSigned = false;
    RZMBString m_server;
    RZMBString m_appName;
    RZMBString m_hostname;
    RZMBString m_adaptor;
    RZMBString m_secondName;
    RZMBString m_appFolder;
};

class AppMutablePropsResultImpl : public ResultImplBase<IAppMutablePropsResult> {
public:
    void setData(const bool* allowDebug) override;

    bool m_bAllowDebug = false;
};

class AppStatsResultImpl : public ResultImplBase<IAppStatsResult> {
public:
    void setData(const KtlAppStats* stats) override;

    KtlAppStats m_stats{};
};

class AppSvcsResultImpl : public ResultImplBase<IAppSvcsResult> {
public:
    void setData(const char* serviceName) override;

    std::vector<RZMBString> m_services;
};

class ClientPropsResultImpl : public ResultImplBase<IClientPropsResult> {
public:
    void setData(const KtlClientProps* props) override;

    RZMBString m_uri;
    RZMBString m_pageUrl;
    RZMBString m_virtualKey;
    RZMBString m_protocol;
    RZMBString m_protocolVersion;
    RZMBString m_ip;
    RZMBString m_id;
    RZMBString m_nearID;
    RZMBString m_farID;
    RZMBString m_farAddress;
    RZMBString m_nearAddress;
    RZMBString m_reportedAddresses;
    RZMBString m_potentialNearAddresses;
    RZMBString m_nearNonce;
    RZMBString m_farNonce;
    RZMBString m_readAccess;
    RZMBString m_writeAccess;
    RZMBString m_audioSampleAccess;
    RZMBString m_videoSampleAccess;
    RZMBString m_agent;
    RZMBString m_referrer;
    int32_t m_nObjectEncoding = 0;
    bool m_bDebugConnection = false;
    bool m_bSecure = false;
};

class ClientStatsResultImpl : public ResultImplBase<IClientStatsResult> {
public:
    void setData(const KtlClientStats* stats) override;

    RZMBString m_clientId;
    // The numbers of the record; its text pointer is not kept.
    KtlClientStats m_stats{};
};

class ClientBWLimitResultImpl : public ResultImplBase<IClientBWLimitResult> {
public:
    void setData(int32_t limit) override { m_nLimit = limit; }

    int32_t m_nLimit = 0;
};

class ClientStateResultImpl : public ResultImplBase<IClientStateResult> {
public:
    void setData(int32_t state) override { m_nState = state; }

    int32_t m_nState = 0;
};

class MulticastStreamIngestPropsResultImpl : public ResultImplBase<IMulticastStreamIngestPropsResult> {
public:
    void setData(const KtlMulticastStreamIngestProps* props) override;

    KtlMulticastStreamIngestProps m_props{};
};

class NCPropsResultImpl : public ResultImplBase<INCPropsResult> {
public:
    void setData(const KtlNCProps* props) override;

    KtlNCProps m_props{};
};

class NetGroupPropsResultImpl : public ResultImplBase<INetGroupPropsResult> {
public:
    void setData(const KtlNetGroupCounts* counts) override;
    void setInfo(const KtlNetGroupInfo* info) override;

    KtlNetGroupCounts m_counts{};
    KtlNetGroupInfo m_info{};
};

class NetGroupPostResultImpl : public ResultImplBase<INetGroupPostResult> {
public:
    void setData(const std::string& messageId) override;

    RZMBString m_messageId;
};

class NetStreamPropsResultImpl : public ResultImplBase<INetStreamPropsResult> {
public:
    void setData(const KtlNetStreamProps* props) override;

    KtlNetStreamProps m_props{};
};

class SOStaticMetaResultImpl : public ResultImplBase<ISOStaticMetaResult> {
public:
    void setData(const KtlSOStaticMeta* meta) override;

    RZMBString m_name;
};

class SOMutableMetaResultImpl : public ResultImplBase<ISOMutableMetaResult> {
public:
    void setData(const SOMutableMeta* meta) override;

    SOMutableMeta m_meta{};
};

class SOPropResultImpl : public ResultImplBase<ISOPropResult> {
public:
    void setData(const KtlSOProp* prop) override;

    // A private copy of the bytes (read position 0, end the byte count).
    RZBuffer m_value;
};

class SOPropNamesResultImpl : public ResultImplBase<ISOPropNamesResult> {
public:
    void setData(const char* name) override;

    std::vector<RZMBString> m_names;
};

class SOSizeResultImpl : public ResultImplBase<ISOSizeResult> {
public:
    void setData(int32_t size) override { m_nSize = size; }

    int32_t m_nSize = 0;
};

class SOLockResultImpl : public ResultImplBase<ISOLockResult> {
public:
    void setData(int32_t lockCount) override { m_nLockCount = lockCount; }

    int32_t m_nLockCount = 0;
};

class StreamPropsResultImpl : public ResultImplBase<IStreamPropsResult> {
public:
    void setData(const KtlStreamProps* props) override;

    RZMBString m_name;
    RZMBString m_type;
    RZMBString m_third;
    int32_t m_nValue1 = 0;
    int32_t m_nValue2 = 0;
};

class StreamTimeResultImpl : public ResultImplBase<IStreamTimeResult> {
public:
    void setData(int32_t time) override { m_nTime = time; }

    int32_t m_nTime = 0;
};

class StreamSizeResultImpl : public ResultImplBase<IStreamSizeResult> {
public:
    void setData(int32_t size) override { m_nSize = size; }

    int32_t m_nSize = 0;
};

class StreamMetadataResultImpl : public ResultImplBase<IStreamOnMetadataResult> {
public:
    void setData(const KtlStreamMetadata* metadata) override;

    // A private copy of the bytes (read position 0, end the byte count).
    RZBuffer m_data;
    int64_t m_nValue = 0;
};

class VirtDirResultImpl : public ResultImplBase<IVirtDirResult> {
public:
    void setData(const char* physicalPath, int32_t value) override;

    RZMBString m_path;
    int32_t m_nValue = 0;
};

class XMLSockStateResultImpl : public ResultImplBase<IXMLSockStateResult> {
public:
    void setData(int16_t state) override { m_nState = state; }

    int16_t m_nState = 0;
};

class XMLSockConResImpl : public ResultImplBase<IXMLSockConnectResult> {
public:
    void setData(int32_t value) override { m_nValue = value; }

    int32_t m_nValue = 0;
};

// Made on the thread that waits; used for one exchange.
template <class T>
class ResultFuture {
public:
    ResultFuture() : m_pResult(new T()), m_bDone(false) {
        m_pResult->setCompletion([this]() { notify(); });
    }
    ~ResultFuture() {
        // The result may outlive the future (the result queue's work item holds it, or the core
        // completes it late or twice): it must not reach this future once it is gone.
        m_pResult->setCompletion(nullptr);
    }
    ResultFuture(const ResultFuture&) = delete;
    ResultFuture& operator=(const ResultFuture&) = delete;

    // The result to pass to the core's operation.
    T* getResult() const { return m_pResult.get(); }

    // Blocks until the result is completed; there is no time-out.
    T* wait() {
        RZScopedLock guard(m_mutex);
        while (!m_bDone) m_signal.wait(m_mutex);
        return m_pResult.get();
    }

    // The completion: runs on a thread of the result pool.
    void notify() {
        RZScopedLock guard(m_mutex);
        m_bDone = true;
        m_signal.signal();
    }

private:
    IntrusivePtr<T> m_pResult;
    RZConditionSignal m_signal;
    RZThreadOnlyMutex m_mutex;
    bool m_bDone;
};

}  // namespace ktl::script
