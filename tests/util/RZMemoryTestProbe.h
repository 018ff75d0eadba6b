// Counts the assertion reports made while it lives.
#pragma once

#include <gtest/gtest.h>

#include "CaptureSink.h"

class AssertProbe {
public:
    // Reports counted so far.
    int count() { return static_cast<int>(m_log.withId(0xC00004FF).size()); }

private:
    zeltest::CaptureSink m_log;
};
