// The script adaptor: reads the queue settings from the core's server context, owns the two
// process-wide queues and makes one script runtime per application instance.
#pragma once

#include <cstdint>

#include "queuesettings.h"
#include "requestqimpl.h"
#include "resultqimpl.h"
#include "zelbase.h"
#include "zelinterfaces.h"
#include "zelmodule.h"

namespace ktl::script {

class ZelScriptAdaptor : public IKtlScriptAdaptor, public ImplBase<IAdaptorPvt> {
public:
    static constexpr uint32_t kVersion = 0x10000;
    static constexpr int32_t kIdleTimeoutMs = 600000;
    // The most threads a queue setting may ask for (each of the four counts is clamped to it).
    static constexpr int32_t kMaxQueueThreads = 256;

    // A null context gives the defaults.
    explicit ZelScriptAdaptor(IKtlServerContext* serverContext);
    // Drops the request pool queue first, then the result queue.
    ~ZelScriptAdaptor() override;

    uint32_t getVersion() override;
    int32_t createRuntime(IKtlApplication* application, IScriptRuntime** out) override;

    IResultQueue* getResultQueue() override;
    IRequestQueue* getRequestQueue() override;

    bool getQueueSettings(int32_t queue, QueueSettings* out) override;
    // The same, read back from each queue; all zero once it is gone.
    QueueSettings getResultQueueSettings() const;
    QueueSettings getRequestQueueSettings() const;

    // Reads one integer setting: value keeps its default unless the core answers with text.
    // The text is read as the C library's atoi would (a value that is not a number gives 0).
    static bool readConfigInt(IKtlServerContext* serverContext, const char* name, int32_t& value);

private:
    QueueSettings readQueueSettings(const char* minName, int32_t minDefault, const char* maxName, int32_t maxDefault,
                                    const char* sizeName);

    IKtlServerContext* m_pServerContext;
    IntrusivePtr<ResultQImpl> m_pResultQ;
    IntrusivePtr<RequestQImpl> m_pRequestQ;
};

// Reads a leading decimal integer as atoi does (white space, a sign, digits); saturates at the
// limits of int32 instead of overflowing.
int32_t zelAtoi(const char* text);

}  // namespace ktl::script
