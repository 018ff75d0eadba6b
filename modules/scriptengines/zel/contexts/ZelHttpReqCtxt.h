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
#include "ktlcore.h"
#include "zelimplbase.h"
#include "zelinterfaces.h"

namespace ktl::js {

// What the job carries of a response.
struct HttpResponseData {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    RZBuffer body;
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

private:
    ktl::script::IntrusivePtr<ktl::script::HttpRequestBase> m_request;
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
