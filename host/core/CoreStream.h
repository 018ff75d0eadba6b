// The stand-in core's streams and its stream service. A stream keeps what a script set on it,
// answers its properties, logs every operation with its whole request and completes each result
// with the status a scenario set for that operation (`refuse stream.play 5`). Like a real core
// it reports what a play or a record started and stopped as stream statuses, sent from a core
// thread to whoever listens (the scenario hands them to the application context).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreWorker.h"
#include "zelbase.h"
#include "zelinterfaces.h"

namespace zelcore {

class CoreStream;

// What the streams of one application share: the log, the completer, the core thread the
// statuses leave from and their listener.
struct CoreStreamSide : std::enable_shared_from_this<CoreStreamSide> {
    using StatusListener = std::function<void(CoreStream* stream, const std::string& level, const std::string& code)>;
    CoreStreamSide(CoreLog* log, CoreCompleter* completer, CoreWorker* worker)
        : log(log), completer(completer), worker(worker) {}
    void setStatusListener(StatusListener value);
    // Posts the status to the core thread (nothing without a worker or a listener).
    void sendStatus(CoreStream* stream, const std::string& level, const std::string& code);

    CoreLog* log;
    CoreCompleter* completer;
    CoreWorker* worker;
    std::mutex mutex;
    StatusListener listener;
};

// What a scenario sets on a stream's core side (`stream NAME ...`, `stream-meta NAME ...`).
struct CoreStreamSettings {
    std::string type = "live";
    int32_t length = 0;  // milliseconds, what the stream service's getLength answers
    int32_t size = 0;
    int32_t time = 0;    // getTime and getCurrentTime
    std::vector<uint8_t> metadata;  // AMF0 bytes of getOnMetaData
};

class CoreStream : public ktl::script::ImplBase<IKtlStream, IKtlIdentity> {
public:
    // Without a side (tests of the events alone) the stream logs nothing and completes nothing.
    explicit CoreStream(const std::string& name, std::shared_ptr<CoreStreamSide> side = nullptr);
    const std::string& name() const { return m_name; }
    CoreStreamSettings settings() const;
    void setSettings(const CoreStreamSettings& settings);
    void setMetadata(const std::vector<uint8_t>& bytes);

    uint64_t getIdentityKey() override { return m_key; }

    int32_t getProperties(ktl::script::IStreamPropsResult* result) override;
    int32_t setSyncWrite(bool sync, ktl::script::IResultBase* result) override;
    int32_t setMaxQueueDelay(int64_t delay) override;
    int32_t setMaxQueueSize(int64_t size) override;
    int32_t setBufferTime(int32_t milliseconds, ktl::script::IResultBase* result) override;
    int32_t setLiveEvent(const char* event) override;
    const char* getLiveEvent() override;
    int32_t setReceiveAudio(bool receive) override;
    bool getReceiveAudio() override;
    int32_t setReceiveVideo(bool receive) override;
    bool getReceiveVideo() override;
    int32_t setGenerateCCInfo(bool generate) override;
    bool getGenerateCCInfo() override;
    const char* getPublishQueryString() override;
    uint32_t getMaxQueueDelay() override;
    uint32_t getMaxQueueSize() override;
    int32_t play(const KtlPlayRequest* request, IKtlClient* client, ktl::script::IResultBase* result) override;
    int32_t stopPlay(ktl::script::IResultBase* result) override;
    int32_t send(const KtlStreamSendMessage* message, ktl::script::IResultBase* result) override;
    int32_t record(const KtlRecordRequest* request, ktl::script::IResultBase* result) override;
    int32_t stopRecord(ktl::script::IResultBase* result) override;
    int32_t clear(ktl::script::IResultBase* result) override;
    int32_t flush(ktl::script::IResultBase* result) override;
    int32_t getTime(ktl::script::IStreamTimeResult* result) override;
    int32_t getCurrentTime(ktl::script::IStreamTimeResult* result) override;
    int32_t close(ktl::script::IResultBase* result) override;
    bool destroy() override;

private:
    // Logs the line (with the refusal, when one waits for its first word) and completes the
    // result with that status; the status given.
    int32_t answer(const std::string& line, ktl::script::IResultBase* result, CoreCompleter::Fill fill = nullptr);
    // Logs a setter's line; a scenario's refusal's status (the setting then stays), else 0.
    int32_t log(const std::string& line);

    const std::string m_name;
    const uint64_t m_key;
    std::shared_ptr<CoreStreamSide> m_side;
    mutable std::mutex m_mutex;
    CoreStreamSettings m_settings;
    std::string m_liveEvent;
    std::string m_publishQuery;
    bool m_receiveAudio = true;
    bool m_receiveVideo = true;
    bool m_generateCCInfo = false;
    int64_t m_maxQueueDelay = 0;
    int64_t m_maxQueueSize = 0;
};

// Answers by stream name from the object model's streams (made at the first query).
class CoreStreamService : public ktl::script::ImplBase<IKtlStreamService> {
public:
    using Lookup = std::function<CoreStream*(const std::string& name)>;
    CoreStreamService(std::shared_ptr<CoreStreamSide> side, Lookup lookup)
        : m_side(std::move(side)), m_lookup(std::move(lookup)) {}

    int32_t getSize(const char* name, const char* second, IKtlClient* client,
                    ktl::script::IStreamSizeResult* result) override;
    int32_t getLength(const char* name, const char* second, IKtlClient* client,
                      ktl::script::IStreamSizeResult* result) override;
    int32_t setVirtualPath(const KtlVirtualPathRequest* request, ktl::script::IResultBase* result) override;
    int32_t getOnMetaData(const char* name, const char* second, IKtlClient* client,
                          ktl::script::IStreamOnMetadataResult* result) override;

private:
    int32_t sizeQuery(const char* what, const char* name, const char* second, IKtlClient* client,
                      ktl::script::IStreamSizeResult* result);

    std::shared_ptr<CoreStreamSide> m_side;
    Lookup m_lookup;
};

}  // namespace zelcore
