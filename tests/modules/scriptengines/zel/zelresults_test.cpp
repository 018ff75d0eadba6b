// Results and futures through the real result queue and the stand-in core, which overwrites the
// data it handed to setData as soon as setData returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "../QueueTestUtil.h"
#include "CoreCompleter.h"
#include "resultqimpl.h"
#include "zelresults.h"

using namespace ktl::script;
using zelcore::CoreCompleter;
using zelcore::Scratch;
using zeltest::poolSettings;
using zeltest::waitUntil;

namespace {

class ResultsTest : public ::testing::Test {
protected:
    ResultsTest() { m_core.setResultQueue(m_queue.get()); }

    // One exchange as every caller in the library makes it: the core fills on its own thread.
    template <class T, class Fill>
    void exchange(ResultFuture<T>& future, int32_t status, Fill fill) {
        T* result = future.getResult();
        ASSERT_TRUE(m_core.complete(result, status, [result, fill](Scratch& s) { fill(result, s); }));
        future.wait();
    }

    IntrusivePtr<ResultQImpl> m_queue{new ResultQImpl(poolSettings(1, 1))};
    CoreCompleter m_core;
};

}  // namespace

TEST_F(ResultsTest, StatusOnlyResultCarriesTheCoresStatus) {
    ResultFuture<StatusResultImpl> future;
    ASSERT_TRUE(m_core.complete(future.getResult(), 5));
    EXPECT_EQ(future.wait()->getStatus(), 5);
}

TEST_F(ResultsTest, AppStaticPropsAreCopied) {
    ResultFuture<AppStaticPropsResultImpl> f;
    exchange(f, 0, [](AppStaticPropsResultImpl* r, Scratch& s) {
        KtlAppStaticProps p{s.text("live"), true, s.text("srv"), s.text("app"), s.text("vhost"),
                            s.text("adaptor"), s.text("inst"), s.text("/apps/live")};
        r->setData(&p);
    });
    auto* r = f.getResult();
    EXPECT_STREQ(r->m_name.c_str(), "live");
    EXPECT_TRUE(r->m_bIsSigned);
    EXPECT_STREQ(r->m_server.c_str(), "srv");
    EXPECT_STREQ(r->m_appName.c_str(), "app");
    EXPECT_STREQ(r->m_hostname.c_str(), "vhost");
    EXPECT_STREQ(r->m_adaptor.c_str(), "adaptor");
    EXPECT_STREQ(r->m_secondName.c_str(), "inst");
    EXPECT_STREQ(r->m_appFolder.c_str(), "/apps/live");
}

TEST_F(ResultsTest, ListKindsAppendOneEntryPerCallInOrder) {
    ResultFuture<SOPropNamesResultImpl> names;
    exchange(names, 0, [](SOPropNamesResultImpl* r, Scratch& s) {
        r->setData(s.text("a"));
        r->setData(s.text("bb"));
        r->setData(s.text("ccc"));
    });
    ASSERT_EQ(names.getResult()->m_names.size(), 3u);
    EXPECT_STREQ(names.getResult()->m_names[0].c_str(), "a");
    EXPECT_STREQ(names.getResult()->m_names[1].c_str(), "bb");
    EXPECT_STREQ(names.getResult()->m_names[2].c_str(), "ccc");

    ResultFuture<AppSvcsResultImpl> services;
    exchange(services, 0, [](AppSvcsResultImpl* r, Scratch& s) {
        r->setData(s.text("svc1"));
        r->setData(nullptr);
    });
    ASSERT_EQ(services.getResult()->m_services.size(), 2u);
    EXPECT_STREQ(services.getResult()->m_services[0].c_str(), "svc1");
    EXPECT_STREQ(services.getResult()->m_services[1].c_str(), "");
}

TEST_F(ResultsTest, ByteKindsKeepAPrivateCopyOfExactlyTheGivenLength) {
    const uint8_t bytes[] = {1, 2, 3, 0, 5};
    ResultFuture<SOPropResultImpl> prop;
    exchange(prop, 0, [&](SOPropResultImpl* r, Scratch& s) {
        KtlSOProp p{s.bytes(bytes, sizeof bytes), sizeof bytes};
        r->setData(&p);
    });
    const RZBuffer& v = prop.getResult()->m_value;
    EXPECT_EQ(v.getReadPosition(), 0u);
    ASSERT_EQ(v.getEnd(), sizeof bytes);
    EXPECT_EQ(std::memcmp(v.getData(), bytes, sizeof bytes), 0);

    ResultFuture<SOPropResultImpl> empty;
    exchange(empty, 0, [](SOPropResultImpl* r, Scratch& s) {
        KtlSOProp p{s.bytes("", 0), 0};
        r->setData(&p);
    });
    EXPECT_EQ(empty.getResult()->m_value.getEnd(), 0u);
    EXPECT_EQ(empty.getResult()->m_value.getReadable(), 0u);

    ResultFuture<StreamMetadataResultImpl> meta;
    exchange(meta, 0, [&](StreamMetadataResultImpl* r, Scratch& s) {
        KtlStreamMetadata m{s.bytes(bytes, 3), 3, 0x123456789LL};
        r->setData(&m);
    });
    ASSERT_EQ(meta.getResult()->m_data.getEnd(), 3u);
    EXPECT_EQ(std::memcmp(meta.getResult()->m_data.getData(), bytes, 3), 0);
    EXPECT_EQ(meta.getResult()->m_nValue, 0x123456789LL);
}

TEST_F(ResultsTest, ClientRecordsKeepEveryField) {
    ResultFuture<ClientPropsResultImpl> props;
    exchange(props, 0, [](ClientPropsResultImpl* r, Scratch& s) {
        KtlClientProps p{};
        const char** texts = &p.uri;
        for (int i = 0; i < 21; ++i) texts[i] = s.text("t" + std::to_string(i + 1));
        p.objectEncoding = 3;
        p.debugConnection = true;
        p.secure = true;
        r->setData(&p);
    });
    const auto* r = props.getResult();
    const RZMBString* fields[] = {&r->m_uri,          &r->m_pageUrl,    &r->m_virtualKey,
                                  &r->m_protocol,     &r->m_protocolVersion, &r->m_ip,
                                  &r->m_id,           &r->m_nearID,     &r->m_farID,
                                  &r->m_farAddress,   &r->m_nearAddress, &r->m_reportedAddresses,
                                  &r->m_potentialNearAddresses, &r->m_nearNonce, &r->m_farNonce,
                                  &r->m_readAccess,   &r->m_writeAccess, &r->m_audioSampleAccess,
                                  &r->m_videoSampleAccess, &r->m_agent, &r->m_referrer};
    for (int i = 0; i < 21; ++i) EXPECT_EQ(std::string(fields[i]->c_str()), "t" + std::to_string(i + 1)) << i;
    EXPECT_EQ(r->m_nObjectEncoding, 3);
    EXPECT_TRUE(r->m_bDebugConnection);
    EXPECT_TRUE(r->m_bSecure);

    ResultFuture<ClientStatsResultImpl> stats;
    exchange(stats, 0, [](ClientStatsResultImpl* r, Scratch& s) {
        KtlClientStats k{};
        k.client_id = s.text("client-9");
        k.bytes_in = -5;
        k.bytes_out = 1LL << 40;
        uint32_t* counters = &k.msg_in;
        for (int i = 0; i < 18; ++i) counters[i] = 100 + i;
        r->setData(&k);
    });
    EXPECT_STREQ(stats.getResult()->m_clientId.c_str(), "client-9");
    EXPECT_EQ(stats.getResult()->m_stats.bytes_in, -5);
    EXPECT_EQ(stats.getResult()->m_stats.bytes_out, 1LL << 40);
    EXPECT_EQ(stats.getResult()->m_stats.msg_in, 100u);
    EXPECT_EQ(stats.getResult()->m_stats.bw_in, 117u);
}

TEST_F(ResultsTest, RecordKindsCopyTheWholeRecord) {
    ResultFuture<AppStatsResultImpl> app;
    exchange(app, 0, [](AppStatsResultImpl* r, Scratch&) {
        KtlAppStats k{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11};
        r->setData(&k);
    });
    EXPECT_EQ(app.getResult()->m_stats.total_disconnects, 9u);
    EXPECT_EQ(app.getResult()->m_stats.server_bytes_out, 11);

    ResultFuture<NCPropsResultImpl> nc;
    exchange(nc, 0, [](NCPropsResultImpl* r, Scratch&) {
        KtlNCProps k{true, 3, 2};
        r->setData(&k);
    });
    EXPECT_TRUE(nc.getResult()->m_props.connected);
    EXPECT_EQ(nc.getResult()->m_props.objectEncoding, 3);
    EXPECT_EQ(nc.getResult()->m_props.protocol, 2);

    ResultFuture<NetGroupPropsResultImpl> group;
    exchange(group, 0, [](NetGroupPropsResultImpl* r, Scratch&) {
        KtlNetGroupCounts c{4.0, 40.5};
        KtlNetGroupInfo i{1, 2, 3, 4, 5, 6, 7, 8};
        r->setData(&c);
        r->setInfo(&i);
    });
    EXPECT_EQ(group.getResult()->m_counts.estimatedMemberCount, 40.5);
    EXPECT_EQ(group.getResult()->m_info.objectReplicationReceiveBytesPerSecond, 8.0);

    ResultFuture<NetStreamPropsResultImpl> ns;
    exchange(ns, 0, [](NetStreamPropsResultImpl* r, Scratch&) {
        KtlNetStreamProps k{};
        k.time = 12.5;
        k.multicastAvailabilitySendToAll = true;
        k.stats.sendDataBytesPerSecondToIPMulticast = 99.0;
        r->setData(&k);
    });
    EXPECT_EQ(ns.getResult()->m_props.time, 12.5);
    EXPECT_TRUE(ns.getResult()->m_props.multicastAvailabilitySendToAll);
    EXPECT_EQ(ns.getResult()->m_props.stats.sendDataBytesPerSecondToIPMulticast, 99.0);

    ResultFuture<MulticastStreamIngestPropsResultImpl> ingest;
    exchange(ingest, 0, [](MulticastStreamIngestPropsResultImpl* r, Scratch&) {
        KtlMulticastStreamIngestProps k{};
        k.multicastWindowDuration = 8.0;
        k.stats.fragmentsPushedToIPMulticast = 77;
        r->setData(&k);
    });
    EXPECT_EQ(ingest.getResult()->m_props.multicastWindowDuration, 8.0);
    EXPECT_EQ(ingest.getResult()->m_props.stats.fragmentsPushedToIPMulticast, 77u);

    ResultFuture<SOMutableMetaResultImpl> so;
    exchange(so, 0, [](SOMutableMetaResultImpl* r, Scratch&) {
        SOMutableMeta k{1, 2, 3, 4, true, false};
        r->setData(&k);
    });
    EXPECT_EQ(so.getResult()->m_meta.version, 4);
    EXPECT_TRUE(so.getResult()->m_meta.autoCommit);
    EXPECT_FALSE(so.getResult()->m_meta.isDirty);
}

TEST_F(ResultsTest, TextKindsCopyTheirTexts) {
    ResultFuture<SOStaticMetaResultImpl> so;
    exchange(so, 0, [](SOStaticMetaResultImpl* r, Scratch& s) {
        KtlSOStaticMeta k{s.text("shared")};
        r->setData(&k);
    });
    EXPECT_STREQ(so.getResult()->m_name.c_str(), "shared");

    ResultFuture<StreamPropsResultImpl> stream;
    exchange(stream, 0, [](StreamPropsResultImpl* r, Scratch& s) {
        KtlStreamProps k{s.text("name"), s.text("live"), s.text("third"), 7, -8};
        r->setData(&k);
    });
    EXPECT_STREQ(stream.getResult()->m_name.c_str(), "name");
    EXPECT_STREQ(stream.getResult()->m_type.c_str(), "live");
    EXPECT_STREQ(stream.getResult()->m_third.c_str(), "third");
    EXPECT_EQ(stream.getResult()->m_nValue2, -8);

    ResultFuture<VirtDirResultImpl> dir;
    exchange(dir, 0, [](VirtDirResultImpl* r, Scratch& s) { r->setData(s.text("/srv/media/x.flv"), 1); });
    EXPECT_STREQ(dir.getResult()->m_path.c_str(), "/srv/media/x.flv");
    EXPECT_EQ(dir.getResult()->m_nValue, 1);

    ResultFuture<NetGroupPostResultImpl> post;
    exchange(post, 0, [](NetGroupPostResultImpl* r, Scratch&) {
        std::string id = "msg-42";
        r->setData(id);
        id.assign(id.size(), 'X');
    });
    EXPECT_STREQ(post.getResult()->m_messageId.c_str(), "msg-42");

    ResultFuture<AppMutablePropsResultImpl> mut;
    exchange(mut, 0, [](AppMutablePropsResultImpl* r, Scratch&) {
        bool allow = true;
        r->setData(&allow);
        allow = false;
    });
    EXPECT_TRUE(mut.getResult()->m_bAllowDebug);
}

TEST_F(ResultsTest, NumberKindsKeepTheirValue) {
    ResultFuture<ClientBWLimitResultImpl> bw;
    exchange(bw, 0, [](ClientBWLimitResultImpl* r, Scratch&) { r->setData(250000); });
    EXPECT_EQ(bw.getResult()->m_nLimit, 250000);
    ResultFuture<ClientStateResultImpl> state;
    exchange(state, 0, [](ClientStateResultImpl* r, Scratch&) { r->setData(2); });
    EXPECT_EQ(state.getResult()->m_nState, 2);
    ResultFuture<SOSizeResultImpl> size;
    exchange(size, 0, [](SOSizeResultImpl* r, Scratch&) { r->setData(12); });
    EXPECT_EQ(size.getResult()->m_nSize, 12);
    ResultFuture<SOLockResultImpl> lock;
    exchange(lock, 0, [](SOLockResultImpl* r, Scratch&) { r->setData(3); });
    EXPECT_EQ(lock.getResult()->m_nLockCount, 3);
    ResultFuture<StreamTimeResultImpl> time;
    exchange(time, 0, [](StreamTimeResultImpl* r, Scratch&) { r->setData(-1); });
    EXPECT_EQ(time.getResult()->m_nTime, -1);
    ResultFuture<StreamSizeResultImpl> ssize;
    exchange(ssize, 0, [](StreamSizeResultImpl* r, Scratch&) { r->setData(1 << 30); });
    EXPECT_EQ(ssize.getResult()->m_nSize, 1 << 30);
    ResultFuture<XMLSockStateResultImpl> xs;
    exchange(xs, 0, [](XMLSockStateResultImpl* r, Scratch&) { r->setData(int16_t(-2)); });
    EXPECT_EQ(xs.getResult()->m_nState, -2);
    ResultFuture<XMLSockConResImpl> xc;
    exchange(xc, 7, [](XMLSockConResImpl* r, Scratch&) { r->setData(1); });
    EXPECT_EQ(xc.getResult()->m_nValue, 1);
    EXPECT_EQ(xc.getResult()->getStatus(), 7);
}

TEST(ResultFutureTest, ACompletionBeforeTheWaitIsNotLost) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(poolSettings(1, 1)));
    CoreCompleter inlineCore(CoreCompleter::Mode::Inline);
    inlineCore.setResultQueue(queue.get());
    for (int i = 0; i < 200; ++i) {
        ResultFuture<SOSizeResultImpl> future;
        SOSizeResultImpl* r = future.getResult();
        // Filled, completed and posted inside the "core call", before wait starts.
        inlineCore.complete(r, 0, [r, i](Scratch&) { r->setData(i); });
        if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        EXPECT_EQ(future.wait()->m_nSize, i);
    }
}

TEST(ResultFutureTest, TheResultOutlivesTheFutureUntilTheWorkItemIsDone) {
    struct Tracked : StatusResultImpl {
        explicit Tracked(std::atomic<bool>* d) : gone(d) {}
        ~Tracked() override { *gone = true; }
        std::atomic<bool>* gone;
    };
    // Tracked needs a default constructor for the future: route through a global flag.
    static std::atomic<bool> resultGone{false};
    struct DefaultTracked : Tracked {
        DefaultTracked() : Tracked(&resultGone) {}
    };
    IntrusivePtr<IQueueHandler> workItem;
    {
        ResultFuture<DefaultTracked> future;
        workItem = future.getResult();  // what the queue's work item holds
        future.getResult()->setStatus(0);
        workItem->handle();  // the completion, on the result pool's thread
        future.wait();
    }
    EXPECT_FALSE(resultGone.load());
    workItem.reset();
    EXPECT_TRUE(resultGone.load());
}

TEST(ResultFutureTest, ACoreThatCompletesTwiceOrLateDoesNotReachAFutureThatIsGone) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(poolSettings(1, 1)));
    for (int i = 0; i < 50; ++i) {
        IntrusivePtr<SOSizeResultImpl> kept;
        {
            ResultFuture<SOSizeResultImpl> future;
            kept = future.getResult();
            kept->setData(i);
            ASSERT_TRUE(queue->post(static_cast<IResultBase*>(kept.get())));
            EXPECT_EQ(future.wait()->m_nSize, i);
            // The second completion may run before or after the future goes.
            ASSERT_TRUE(queue->post(static_cast<IResultBase*>(kept.get())));
        }
        // And a late one, with the future certainly gone.
        ASSERT_TRUE(queue->post(static_cast<IResultBase*>(kept.get())));
        ASSERT_TRUE(waitUntil([&] { return kept->refCount() == 1; }));
    }
}

TEST(ResultFutureTest, AFutureDestroyedBeforeItsCompletionIsNeverReached) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(poolSettings(1, 1)));
    IntrusivePtr<StatusResultImpl> kept;
    {
        ResultFuture<StatusResultImpl> future;
        kept = future.getResult();
    }
    kept->setStatus(3);
    ASSERT_TRUE(queue->post(static_cast<IResultBase*>(kept.get())));
    EXPECT_TRUE(waitUntil([&] { return kept->refCount() == 1; }));
}

TEST(ResultFutureTest, WaitersOnManyThreadsAreEachWokenByTheirOwnResult) {
    IntrusivePtr<ResultQImpl> queue(new ResultQImpl(poolSettings(1, 1)));
    CoreCompleter core;
    core.setResultQueue(queue.get());
    std::atomic<int> ok{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 8; ++t)
        waiters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                ResultFuture<SOLockResultImpl> future;
                SOLockResultImpl* r = future.getResult();
                const int value = t * 1000 + i;
                core.complete(r, 0, [r, value](Scratch&) { r->setData(value); });
                if (future.wait()->m_nLockCount == value) ++ok;
            }
        });
    for (auto& w : waiters) w.join();
    EXPECT_EQ(ok.load(), 400);
}
