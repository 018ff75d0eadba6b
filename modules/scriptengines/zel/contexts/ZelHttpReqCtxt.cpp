/*
 * Carries one HTTP exchange between script and the core's HTTP client. submitHttpRequest() fills a
 * request record and sends it with a ZelHttpReqCtxt as the receiver of the answer. onResponse()
 * and onError() copy what they are given and post a job to the queue, and that job updates the
 * request object and completes it.
 */
#include "contexts/ZelHttpReqCtxt.h"

#include <cstring>

#include "RZProcess.h"

namespace ktl::js {

using ktl::script::IntrusivePtr;

ZelHttpReqCtxt::ZelHttpReqCtxt(ktl::script::HttpRequestBase* request) : m_request(request) {
    if (!request) rzAssertFailed("zelhttpreqctxt", 43);
}

ZelHttpReqCtxt::~ZelHttpReqCtxt() = default;

void ZelHttpReqCtxt::onResponse(const KtlHttpResponse& response) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    auto data = std::make_shared<HttpResponseData>();
    data->statusLine = response.statusLine ? response.statusLine : "";
    for (uint64_t i = 0; response.headers && i < response.headerCount; ++i) {
        const KtlHttpHeaderPair& pair = response.headers[i];
        data->headers.emplace_back(pair.name ? pair.name : "", pair.value ? pair.value : "");
    }
    // A null body counts as length 0 whatever bodyLength says, and then nothing is reserved.
    uint32_t length = response.body ? response.bodyLength : 0;
    IntrusivePtr<ZelHttpReqCtxt> self(this);
    // A body that does not fit in what is left of the application's memory is never copied:
    // the request fails, as one the core could not read.
    if (m_budget && length != 0) {
        if (!m_budget->reserve(length)) {
            queue->post([self] { return self->handleError("response body too large"); });
            return;
        }
        // The reservation travels with the data, so handleResponse() can release it once the
        // request has been given the body.
        data->budget = m_budget;
        data->reserved = length;
    }
    data->body = RZBuffer(length);
    if (length != 0) data->body.append(response.body, length);
    queue->post([self, data] { return self->handleResponse(data); });
}

void ZelHttpReqCtxt::onError(const char* text) {
    ktl::script::IRequestQueue* queue = getQueue();
    if (!queue) return;
    IntrusivePtr<ZelHttpReqCtxt> self(this);
    queue->post([self, t = std::string(text ? text : "")] { return self->handleError(t); });
}

bool ZelHttpReqCtxt::handleResponse(const std::shared_ptr<HttpResponseData>& response) {
    if (!m_request || !response) return true;
    // Status line, headers and body are set before onComplete(), because the completion may read
    // them.
    m_request->setStatusLine(response->statusLine);
    for (const auto& [name, value] : response->headers) m_request->setResponseHeader(name, value);
    m_request->setResponseBody(response->body);
    response->release();
    m_request->onComplete(true, nullptr);
    return true;
}

bool ZelHttpReqCtxt::handleError(const std::string& text) {
    if (!m_request) return true;
    m_request->onComplete(false, text.c_str());
    return true;
}

bool submitHttpRequest(IKtlHttpClient* client, ktl::script::HttpRequestBase* request,
                       ktl::script::IRequestQueue* queue, ktl::script::IJScriptVM* vm) {
    if (!client || !request) return false;
    const auto& headers = request->getRequestHeaders();
    std::vector<KtlHttpHeaderPair> pairs;
    pairs.reserve(headers.size());
    for (const auto& [name, value] : headers) pairs.push_back({name.c_str(), value.c_str()});
    RZBuffer body;
    uint32_t length = 0;
    request->getRequestBody(body, length);
    // The record only borrows its data: the pairs point into the header strings, so headers, pairs
    // and body must all last until sendRequest() returns.
    KtlHttpRequest record{};
    record.headerCount = pairs.size();
    record.headers = pairs.empty() ? nullptr : pairs.data();
    record.url = request->getUrl().c_str();
    record.method = request->getMethod();
    // Only the unread part is sent: with a read position of 4 and an end of 10, the body starts 4
    // bytes in and is 6 bytes long.
    record.body = body.getData() ? body.getData() + body.getReadPosition() : nullptr;
    record.bodyLength = body.getEnd() - body.getReadPosition();
    IntrusivePtr<ZelHttpReqCtxt> context(new ZelHttpReqCtxt(request));
    IntrusivePtr<ktl::script::IRequestQueue> heldQueue(queue);
    if (!queue || !vm) return false;
    // Both calls must precede sendRequest(): without a queue an answer is dropped, and without a
    // budget its body is not counted.
    context->init(heldQueue, vm);
    context->setBudget(inFlightBudget(vm->getContext()));
    return client->sendRequest(&record, context.get(), nullptr) == 0;
}

IntrusivePtr<IKtlHttpClient> findHttpClient(ktl::script::IJScriptVM* vm, const char* source, int line) {
    IKtlUtility* utility = nullptr;
    if (vm) {
        IntrusivePtr<IKtlApplication> app = vm->getApplication();
        void* found = nullptr;
        if (app && app->queryInterface("IKtlUtility", &found) && found) utility = static_cast<IKtlUtility*>(found);
    }
    if (!utility) {
        rzAssertFailed(source, line);
        return nullptr;
    }
    IntrusivePtr<IKtlHttpClient> client(utility->getHttpClient());
    if (!client) rzAssertFailed(source, line + 4);
    return client;
}

}  // namespace ktl::js
