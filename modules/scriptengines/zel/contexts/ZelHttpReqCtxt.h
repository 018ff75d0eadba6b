// The completion context of one outgoing HTTP request: the core answers it once, on one of its
// own threads, with the response or an error text; the answer is copied into a job on the
// application's serial queue, which stores it in the request and completes the request on the
// script thread.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HttpRequestBase.h"
#include "IJScriptVM.h"
#include "RZBuffer.h"
#include "ZelEngine.h"
#include "ktlcore.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

namespace ktl::js {

// What the job carries of a response.
struct HttpResponseData {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    RZBuffer body;
    // The body's bytes reserved in the application's in-flight budget until the request holds
    // them (then its owner's account counts them), or the job is dropped.
    std::shared_ptr<InFlightBudget> budget;
    uint64_t reserved = 0;
    void release() {
        if (budget && reserved) budget->release(reserved);
        reserved = 0;
    }
    ~HttpResponseData() { release(); }
};

class ZelHttpReqCtxt : public ktl::script::ZelImplBase<ktl::script::IScriptHttpReqCtxt> {
public:
    explicit ZelHttpReqCtxt(ktl::script::HttpRequestBase* request);
    ~ZelHttpReqCtxt() override;

    // Any thread.
    void onResponse(const KtlHttpResponse& response) override;
    void onError(const char* text) override;

    // Script thread: the jobs.
    bool handleResponse(const std::shared_ptr<HttpResponseData>& response);
    bool handleError(const std::string& text);
    // The application's in-flight budget the response body must fit in (script thread, before
    // the request is handed over).
    void setBudget(std::shared_ptr<InFlightBudget> budget) { m_budget = std::move(budget); }

private:
    ktl::script::IntrusivePtr<ktl::script::HttpRequestBase> m_request;
    std::shared_ptr<InFlightBudget> m_budget;
};

// Hands the request to the core's client: false without a client or when the client refused it
// (the caller completes a refused request as a core error).
bool submitHttpRequest(IKtlHttpClient* client, ktl::script::HttpRequestBase* request,
                       ktl::script::IRequestQueue* queue, ktl::script::IJScriptVM* vm);

// The core's HTTP client for the machine's application, or null (an assertion report each for
// a missing utility interface and a missing client).
ktl::script::IntrusivePtr<IKtlHttpClient> findHttpClient(ktl::script::IJScriptVM* vm, const char* source,
                                                        int line);

}  // namespace ktl::js
