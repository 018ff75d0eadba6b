// The encryption key and the trust switch are process-wide: threads encrypt while another
// replaces the key.
#include "RZCertificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace ktl::util;

TEST(CertificatesThreads, EncryptWhileTheKeyIsReplaced) {
    std::vector<std::unique_ptr<uint8_t[]>> keys;
    std::vector<int32_t> lengths;
    for (int i = 0; i < 2; ++i) {
        uint8_t* pub = nullptr;
        int32_t length = 0;
        ASSERT_TRUE(generateRSAKeyPair(&pub, &length, nullptr, nullptr));
        keys.emplace_back(pub);
        lengths.push_back(length);
    }
    ASSERT_TRUE(setRSAEncryptKey(keys[0].get(), lengths[0]));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            const uint8_t data[300] = {1, 2, 3};
            for (int i = 0; i < 30; ++i) {
                uint8_t* out = nullptr;
                int32_t n = RSAEncrypt(data, sizeof data, &out);
                std::unique_ptr<uint8_t[]> owned(out);
                if (n != 512) ++failures;
                (void)trustsDefaultCaPaths();
            }
        });
    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i) {
            setRSAEncryptKey(keys[i % 2].get(), lengths[i % 2]);
            setTrustDefaultCaPaths(false);
            std::this_thread::yield();
        }
    });
    for (auto& w : workers) w.join();
    stop = true;
    setter.join();
    EXPECT_EQ(failures.load(), 0);
    setRSAEncryptKey(nullptr, 0);
}
