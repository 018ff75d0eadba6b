/*
 * Plays the core's side of streams for scenarios: calls are written to the log and answered
 * through the completer, and no media is moved. Operations that take a result go through answer,
 * plain setters through log, and both get their status from loggedStatus, where a scenario's
 * refusal is looked up by the first word of the line. Accepted play and record operations also
 * post a stream status to the worker thread through the shared side. The stream service builds its
 * answers from the settings of the stream its lookup returns. Each stream guards its own values
 * with m_mutex, while the side's mutex guards just the listener.
 */
#include "CoreStream.h"
#include "CoreRefusal.h"

#include <atomic>
#include <cmath>
#include <sstream>

#include "CoreClient.h"

using ktl::script::IResultBase;

namespace zelcore {

namespace {


const char* flag(bool value) { return value ? "true" : "false"; }

// Logs the line, marked when a scenario's refusal waits for its first word; that status, or 0.
int32_t loggedStatus(CoreStreamSide& side, const std::string& line, bool withResult) {
    // Without a result the refusal is not looked up, so such a call counts as accepted with status
    // 0.
    const int32_t status = withResult ? side.completer->statusFor(callName(line)) : 0;
    if (side.log) side.log->add(line + refusalMark(status));
    return status;
}

// Gives each stream a distinct identity key, also when streams are made on several threads at
// once. The increment comes first, so the first key is 0x5001.
uint64_t nextKey() {
    static std::atomic<uint64_t> key{0x5000};
    return ++key;
}

}  // namespace

void CoreStreamSide::setStatusListener(StatusListener value) {
    std::lock_guard<std::mutex> guard(mutex);
    listener = std::move(value);
}

// Must be called on a side owned by a shared_ptr, because shared_from_this needs one. The event
// holds both the side and the stream, so neither can go away before the worker has run it.
void CoreStreamSide::sendStatus(CoreStream* stream, const std::string& level, const std::string& code) {
    if (!worker) return;
    ktl::script::IntrusivePtr<CoreStream> keep(stream);
    std::shared_ptr<CoreStreamSide> self = shared_from_this();
    // The listener is looked up when the event runs, not when it is posted, so one set in between
    // still gets the status. It is copied and called after the mutex is released, which lets a
    // listener call setStatusListener without deadlock.
    worker->post([self, keep, level, code] {
        StatusListener target;
        {
            std::lock_guard<std::mutex> guard(self->mutex);
            target = self->listener;
        }
        if (target) target(keep.get(), level, code);
    });
}

CoreStream::CoreStream(const std::string& name, std::shared_ptr<CoreStreamSide> side)
    : m_name(name), m_key(nextKey()), m_side(std::move(side)) {}

// Returns a copy taken under the lock, so the caller can read several fields that belong together
// while another thread changes them.
CoreStreamSettings CoreStream::settings() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_settings;
}

// Replaces the whole set, metadata included. A caller that wants to change one field and keep the
// others starts from settings().
void CoreStream::setSettings(const CoreStreamSettings& settings) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_settings = settings;
}

void CoreStream::setMetadata(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_settings.metadata = bytes;
}

// Setters have no result object to carry a refusal, so the lookup is forced here and the status
// goes back as the return value. Without a completer the line is still logged, if there is a log,
// and the setter goes ahead.
int32_t CoreStream::log(const std::string& line) {
    if (m_side && m_side->completer) return loggedStatus(*m_side, line, true);
    if (m_side && m_side->log) m_side->log->add(line);
    return 0;
}

// Returns -1 with nothing logged and the result left uncompleted when there is no side or
// completer. Otherwise the line is logged before the result completes, and a refused call drops
// the fill, so its result carries a status and no data. For example, `refuse stream.play 5`
// completes the result of play with 5.
int32_t CoreStream::answer(const std::string& line, IResultBase* result, CoreCompleter::Fill fill) {
    if (!m_side || !m_side->completer) return -1;
    const int32_t status = loggedStatus(*m_side, line, result != nullptr);
    if (result != nullptr) m_side->completer->complete(result, status, status == 0 ? std::move(fill) : nullptr);
    return status;
}

int32_t CoreStream::getProperties(ktl::script::IStreamPropsResult* result) {
    // Copied before the answer, so a later setSettings does not change what this call reports.
    const std::string type = settings().type;
    answer("stream.getProperties " + quoted(m_name.c_str()), result, [result, this, type](Scratch& scratch) {
        KtlStreamProps props{scratch.text(m_name), scratch.text(type), scratch.text(""), 0, 0};
        result->setData(&props);
    });
    return 0;
}

int32_t CoreStream::setSyncWrite(bool sync, IResultBase* result) {
    answer("stream.setSyncWrite " + quoted(m_name.c_str()) + " " + flag(sync), result);
    return 0;
}

// The refusal is checked first and returned as it is, leaving the old value in place. The lock is
// taken only for the assignment, so the log and completer are not called with m_mutex held. The
// other setters that store a value follow the same order.
int32_t CoreStream::setMaxQueueDelay(int64_t delay) {
    if (const int32_t refused = log("stream.setMaxQueueDelay " + quoted(m_name.c_str()) + " " + std::to_string(delay)))
        return refused;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_maxQueueDelay = delay;
    }
    return 0;
}

int32_t CoreStream::setMaxQueueSize(int64_t size) {
    if (const int32_t refused = log("stream.setMaxQueueSize " + quoted(m_name.c_str()) + " " + std::to_string(size)))
        return refused;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_maxQueueSize = size;
    }
    return 0;
}

// The time is only logged, not stored, so it has no effect on later calls.
int32_t CoreStream::setBufferTime(int32_t milliseconds, IResultBase* result) {
    answer("stream.setBufferTime " + quoted(m_name.c_str()) + " " + std::to_string(milliseconds), result);
    return 0;
}

int32_t CoreStream::setLiveEvent(const char* event) {
    if (const int32_t refused = log("stream.setLiveEvent " + quoted(m_name.c_str()) + " " + quoted(event)))
        return refused;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Null is stored as empty text, and getLiveEvent turns empty text back into null, so
        // setting null or "" clears the event.
        m_liveEvent = event ? event : "";
    }
    return 0;
}

// The text stays valid until the next change: the library copies it at once.
const char* CoreStream::getLiveEvent() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_liveEvent.empty() ? nullptr : m_liveEvent.c_str();
}

int32_t CoreStream::setReceiveAudio(bool receive) {
    if (const int32_t refused = log("stream.setReceiveAudio " + quoted(m_name.c_str()) + " " + flag(receive)))
        return refused;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_receiveAudio = receive;
    }
    return 0;
}

bool CoreStream::getReceiveAudio() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_receiveAudio;
}

int32_t CoreStream::setReceiveVideo(bool receive) {
    if (const int32_t refused = log("stream.setReceiveVideo " + quoted(m_name.c_str()) + " " + flag(receive)))
        return refused;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_receiveVideo = receive;
    }
    return 0;
}

bool CoreStream::getReceiveVideo() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_receiveVideo;
}

int32_t CoreStream::setGenerateCCInfo(bool generate) {
    if (const int32_t refused = log("stream.setGenerateCCInfo " + quoted(m_name.c_str()) + " " + flag(generate)))
        return refused;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_generateCCInfo = generate;
    }
    return 0;
}

bool CoreStream::getGenerateCCInfo() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_generateCCInfo;
}

const char* CoreStream::getPublishQueryString() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_publishQuery.empty() ? nullptr : m_publishQuery.c_str();
}

// The core's getters answer 32 bits; a larger setting reads back cut, as the interface says.
uint32_t CoreStream::getMaxQueueDelay() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only the low 32 bits survive: a delay of 4294967297 reads back as 1, and -1 as 4294967295.
    return static_cast<uint32_t>(m_maxQueueDelay);
}

uint32_t CoreStream::getMaxQueueSize() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<uint32_t>(m_maxQueueSize);
}

// A refusal reaches the caller through the result, and the return value stays 0. Only a missing
// request returns the status of answer directly.
int32_t CoreStream::play(const KtlPlayRequest* request, IKtlClient* client, IResultBase* result) {
    if (request == nullptr) return answer("stream.play " + quoted(m_name.c_str()) + " (no request)", result);
    const std::string line = "stream.play " + quoted(m_name.c_str()) + " name=" + quoted(request->name) +
                             " start=" + numberText(request->start) + " len=" + numberText(request->length) +
                             " reset=" + flag(request->reset) + " ignoreTs=" + flag(request->ignoreTimestamp) +
                             " cached=" + flag(request->cachedKeyframe) +
                             " remote=" + (request->connection ? "connection" : "null") +
                             " sixth=" + quoted(request->sixth) + " client=" + clientLabel(client);
    // The start status is posted only after an accepted answer. Refused with 5, or answered -1 for
    // want of a side, the play sends no status. With a null result the play counts as accepted and
    // the status is sent.
    if (answer(line, result) == 0 && m_side) m_side->sendStatus(this, "status", "NetStream.Play.Start");
    return 0;
}

// Sends the stop status whenever the call is accepted. Whether a play came before is not tracked.
int32_t CoreStream::stopPlay(IResultBase* result) {
    if (answer("stream.stopPlay " + quoted(m_name.c_str()), result) == 0 && m_side)
        m_side->sendStatus(this, "status", "NetStream.Play.Stop");
    return 0;
}

int32_t CoreStream::send(const KtlStreamSendMessage* message, IResultBase* result) {
    if (message == nullptr) return answer("stream.send " + quoted(m_name.c_str()) + " (no message)", result);
    answer("stream.send " + quoted(m_name.c_str()) + " " + quoted(message->handler) +
               " enc=" + std::to_string(message->objectEncoding) + " " + describePayload(message->data, message->length),
           result);
    return 0;
}

// Follows the pattern of play: the start status depends on the answer, and the refusal travels in
// the result.
int32_t CoreStream::record(const KtlRecordRequest* request, IResultBase* result) {
    if (request == nullptr) return answer("stream.record " + quoted(m_name.c_str()) + " (no request)", result);
    const std::string line = "stream.record " + quoted(m_name.c_str()) + " append=" + flag(request->append != 0) +
                             " gap=" + flag(request->withGap != 0) + " first=" + numberText(request->first) +
                             " second=" + numberText(request->second);
    if (answer(line, result) == 0 && m_side) m_side->sendStatus(this, "status", "NetStream.Record.Start");
    return 0;
}

int32_t CoreStream::stopRecord(IResultBase* result) {
    if (answer("stream.stopRecord " + quoted(m_name.c_str()), result) == 0 && m_side)
        m_side->sendStatus(this, "status", "NetStream.Record.Stop");
    return 0;
}

int32_t CoreStream::clear(IResultBase* result) {
    answer("stream.clear " + quoted(m_name.c_str()), result);
    return 0;
}

int32_t CoreStream::flush(IResultBase* result) {
    answer("stream.flush " + quoted(m_name.c_str()), result);
    return 0;
}

int32_t CoreStream::getTime(ktl::script::IStreamTimeResult* result) {
    const int32_t time = settings().time;
    answer("stream.getTime " + quoted(m_name.c_str()), result, [result, time](Scratch&) { result->setData(time); });
    return 0;
}

// Reads the same setting as getTime, but logs under its own first word, so a scenario can refuse
// one and not the other.
int32_t CoreStream::getCurrentTime(ktl::script::IStreamTimeResult* result) {
    const int32_t time = settings().time;
    answer("stream.getCurrentTime " + quoted(m_name.c_str()), result,
           [result, time](Scratch&) { result->setData(time); });
    return 0;
}

int32_t CoreStream::close(IResultBase* result) {
    answer("stream.close " + quoted(m_name.c_str()), result);
    return 0;
}

// There is no result here, so a refusal shows as false. The call itself releases nothing and
// leaves the stream's values as they are.
bool CoreStream::destroy() {
    if (!m_side || !m_side->completer) return false;
    return loggedStatus(*m_side, "stream.destroy " + quoted(m_name.c_str()), true) == 0;
}

// Serves both getSize and getLength: what forms the log word, by which a refusal is found, and
// also selects the setting that is read.
int32_t CoreStreamService::sizeQuery(const char* what, const char* name, const char* second, IKtlClient* client,
                                     ktl::script::IStreamSizeResult* result) {
    const std::string line = std::string("streamservice.") + what + " " + quoted(name) + " " + quoted(second) +
                             " client=" + clientLabel(client);
    if (!m_side || !m_side->completer) return -1;
    const int32_t status = loggedStatus(*m_side, line, true);
    int32_t value = 0;
    // A refused query or a null name never reaches the lookup, so no stream is made for it and the
    // value stays 0.
    if (status == 0 && name != nullptr) {
        const CoreStreamSettings settings = m_lookup(name)->settings();
        value = std::string(what) == "getLength" ? settings.length : settings.size;
    }
    m_side->completer->complete(result, status, [result, value](Scratch&) { result->setData(value); });
    return 0;
}

int32_t CoreStreamService::getSize(const char* name, const char* second, IKtlClient* client,
                                   ktl::script::IStreamSizeResult* result) {
    return sizeQuery("getSize", name, second, client, result);
}

int32_t CoreStreamService::getLength(const char* name, const char* second, IKtlClient* client,
                                     ktl::script::IStreamSizeResult* result) {
    return sizeQuery("getLength", name, second, client, result);
}

int32_t CoreStreamService::setVirtualPath(const KtlVirtualPathRequest* request, IResultBase* result) {
    if (!m_side || !m_side->completer) return -1;
    const std::string line = "streamservice.setVirtualPath " +
                             (request ? quoted(request->first) + " " + quoted(request->second) + " " + quoted(request->third)
                                      : std::string("(no request)"));
    // The argument is evaluated before complete is entered, so the line is in the log before the
    // result completes.
    m_side->completer->complete(result, loggedStatus(*m_side, line, true));
    return 0;
}

int32_t CoreStreamService::getOnMetaData(const char* name, const char* second, IKtlClient* client,
                                         ktl::script::IStreamOnMetadataResult* result) {
    if (!m_side || !m_side->completer) return -1;
    const std::string line = "streamservice.getOnMetaData " + quoted(name) + " " + quoted(second) +
                             " client=" + clientLabel(client);
    const int32_t status = loggedStatus(*m_side, line, true);
    std::vector<uint8_t> bytes;
    // The bytes are copied out of the temporary settings and then captured by value, so the fill
    // does not depend on the stream any more.
    if (status == 0 && name != nullptr) bytes = m_lookup(name)->settings().metadata;
    m_side->completer->complete(result, status, [result, bytes](Scratch& scratch) {
        // Empty metadata is handed over as a null pointer with length 0. Otherwise the bytes are
        // placed in the scratch, and the struct points there.
        KtlStreamMetadata metadata{bytes.empty() ? nullptr : scratch.bytes(bytes.data(), bytes.size()),
                                   static_cast<uint32_t>(bytes.size()), 0};
        result->setData(&metadata);
    });
    return 0;
}

}  // namespace zelcore
