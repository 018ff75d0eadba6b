/*
 * Routes the string layer's level queries, traces and messages through three atomic function
 * pointers, which start at defaults that need no logger. A pointer is never null, so the
 * forwarding functions call it without a test.
 */
#include "RZStringLog.h"

#include <atomic>
#include <cstdio>

#include "RZString.h"

namespace {

int defaultLevel() { return 1; }

void writeLine(const char* prefix, const RZString& text) {
    RZMBString utf8 = text.toUtf8();
    std::fprintf(stderr, "%s%s\n", prefix, utf8.c_str());
}

void defaultTrace(const RZString& text) { writeLine("", text); }

void defaultInfo(uint32_t, uint16_t, const RZString& insert) { writeLine("INF: ", insert); }

std::atomic<int (*)()> g_level{&defaultLevel};
std::atomic<void (*)(const RZString&)> g_trace{&defaultTrace};
std::atomic<void (*)(uint32_t, uint16_t, const RZString&)> g_info{&defaultInfo};

}  // namespace

void rzSetStringLogHooks(const RZStringLogHooks& hooks) {
    // The stores are separate, so a thread that reports meanwhile can meet a mix of old and new
    // hooks.
    g_level.store(hooks.level ? hooks.level : &defaultLevel);
    g_trace.store(hooks.trace ? hooks.trace : &defaultTrace);
    g_info.store(hooks.info ? hooks.info : &defaultInfo);
}

int rzStringLogLevel() { return g_level.load(std::memory_order_relaxed)(); }

void rzStringTrace(const RZString& text) { g_trace.load()(text); }

void rzStringInfo(uint32_t messageId, uint16_t category, const RZString& insert) {
    g_info.load()(messageId, category, insert);
}
