/*
 * Fills the result objects that a script thread reads once its ResultFuture::wait returns. Text
 * passes through copyText and raw byte ranges through copyBytes, while plain records are assigned
 * whole. A null record pointer leaves the fields as they were, so a fresh result keeps its
 * defaults; the status travels separately through setStatus. No lock is taken here: the data must
 * be in place before handle runs the completion, because the future's mutex and flag are what hand
 * it to the waiting thread.
 */
#include "zelresults.h"

namespace ktl::script {

namespace resultdetail {

// A null pointer overrides the length: null with length 5 gives an empty buffer, while 5 real
// bytes give a view from 0 to 5.
RZBuffer copyBytes(const uint8_t* data, uint32_t length) {
    if (data == nullptr) length = 0;
    RZMemoryPtr block(length);
    // The zero-length case skips memcpy, which must not be given a null pointer even for zero
    // bytes.
    if (length > 0) std::memcpy(block->getData(), data, length);
    return RZBuffer(block, 0, length);
}

}  // namespace resultdetail

using resultdetail::copyBytes;
using resultdetail::copyText;

void AppStaticPropsResultImpl::setData(const KtlAppStaticProps* props) {
    if (props == nullptr) return;
    m_name = copyText(props->name);
    m_bIsSigned = props->isSigned;
    m_server = copyText(props->server);
    m_appName = copyText(props->appName);
    m_hostname = copyText(props->hostname);
    m_adaptor = copyText(props->adaptor);
    m_secondName = copyText(props->secondName);
    m_appFolder = copyText(props->appFolder);
}

// The flag comes by pointer so that null can stand for no value, which differs from a false that
// overwrites.
void AppMutablePropsResultImpl::setData(const bool* allowDebug) {
    if (allowDebug != nullptr) m_bAllowDebug = *allowDebug;
}

void AppStatsResultImpl::setData(const KtlAppStats* stats) {
    if (stats != nullptr) m_stats = *stats;
}

// Adds one entry per call, in call order; a repeated name is kept twice.
void AppSvcsResultImpl::setData(const char* serviceName) { m_services.push_back(copyText(serviceName)); }

void ClientPropsResultImpl::setData(const KtlClientProps* props) {
    if (props == nullptr) return;
    m_uri = copyText(props->uri);
    m_pageUrl = copyText(props->pageUrl);
    m_virtualKey = copyText(props->virtualKey);
    m_protocol = copyText(props->protocol);
    m_protocolVersion = copyText(props->protocolVersion);
    m_ip = copyText(props->ip);
    m_id = copyText(props->id);
    m_nearID = copyText(props->nearID);
    m_farID = copyText(props->farID);
    m_farAddress = copyText(props->farAddress);
    m_nearAddress = copyText(props->nearAddress);
    m_reportedAddresses = copyText(props->reportedAddresses);
    m_potentialNearAddresses = copyText(props->potentialNearAddresses);
    m_nearNonce = copyText(props->nearNonce);
    m_farNonce = copyText(props->farNonce);
    m_readAccess = copyText(props->readAccess);
    m_writeAccess = copyText(props->writeAccess);
    m_audioSampleAccess = copyText(props->audioSampleAccess);
    m_videoSampleAccess = copyText(props->videoSampleAccess);
    m_agent = copyText(props->agent);
    m_referrer = copyText(props->referrer);
    m_nObjectEncoding = props->objectEncoding;
    m_bDebugConnection = props->debugConnection;
    m_bSecure = props->secure;
}

void ClientStatsResultImpl::setData(const KtlClientStats* stats) {
    if (stats == nullptr) return;
    m_clientId = copyText(stats->client_id);
    m_stats = *stats;
    // The record assignment above also brought in the caller's pointer, which may dangle later;
    // m_clientId holds the text instead.
    m_stats.client_id = nullptr;
}

void MulticastStreamIngestPropsResultImpl::setData(const KtlMulticastStreamIngestProps* props) {
    if (props != nullptr) m_props = *props;
}

void NCPropsResultImpl::setData(const KtlNCProps* props) {
    if (props != nullptr) m_props = *props;
}

void NetGroupPropsResultImpl::setData(const KtlNetGroupCounts* counts) {
    if (counts != nullptr) m_counts = *counts;
}

// Independent of setData: when just one of the two is called, the other half stays zeroed.
void NetGroupPropsResultImpl::setInfo(const KtlNetGroupInfo* info) {
    if (info != nullptr) m_info = *info;
}

void NetGroupPostResultImpl::setData(const std::string& messageId) {
    // The length is passed explicitly, not found by searching for a terminating NUL.
    m_messageId = RZMBString(messageId.data(), static_cast<int32_t>(messageId.size()));
}

void NetStreamPropsResultImpl::setData(const KtlNetStreamProps* props) {
    if (props != nullptr) m_props = *props;
}

void SOStaticMetaResultImpl::setData(const KtlSOStaticMeta* meta) {
    if (meta != nullptr) m_name = copyText(meta->name);
}

void SOMutableMetaResultImpl::setData(const SOMutableMeta* meta) {
    if (meta != nullptr) m_meta = *meta;
}

// A null record keeps the old value, but a record whose data is null replaces it with an empty
// buffer.
void SOPropResultImpl::setData(const KtlSOProp* prop) {
    if (prop != nullptr) m_value = copyBytes(prop->data, prop->length);
}

void SOPropNamesResultImpl::setData(const char* name) { m_names.push_back(copyText(name)); }

void StreamPropsResultImpl::setData(const KtlStreamProps* props) {
    if (props == nullptr) return;
    m_name = copyText(props->name);
    m_type = copyText(props->type);
    m_third = copyText(props->third);
    m_nValue1 = props->value1;
    m_nValue2 = props->value2;
}

// The number is stored even when the record carries no bytes.
void StreamMetadataResultImpl::setData(const KtlStreamMetadata* metadata) {
    if (metadata == nullptr) return;
    m_data = copyBytes(metadata->data, metadata->length);
    m_nValue = metadata->value;
}

void VirtDirResultImpl::setData(const char* physicalPath, int32_t value) {
    m_path = copyText(physicalPath);
    m_nValue = value;
}

}  // namespace ktl::script
