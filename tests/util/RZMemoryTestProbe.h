// Counts the assertion reports made while it lives.
#pragma once

#include <gtest/gtest.h>

#include <string>

class AssertProbe {
public:
    AssertProbe() { ::testing::internal::CaptureStderr(); }
    ~AssertProbe() { ::testing::internal::GetCapturedStderr(); }
    // Reports counted so far.
    int count() {
        m_text += ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        int n = 0;
        for (size_t p = m_text.find("assertion failed"); p != std::string::npos;
             p = m_text.find("assertion failed", p + 1))
            ++n;
        return n;
    }

private:
    std::string m_text;
};
