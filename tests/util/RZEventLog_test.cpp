/*
 * Checks that one log call produces an event record as well as a call to the right sinks, and how
 * such a record becomes a syslog priority and line. EventLogCapture takes the place of the event
 * writer while it lives, so each test creates it before logging and reads the records back from
 * it. Other tests cover error texts, source registration and the fallback file.
 */
#include "RZEventLog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CaptureSink.h"
#include "platform/RZEventLogWriter.h"
#include "platform/RZRegistry.h"

namespace {
// Copies by length, so a zero unit inside the text would not shorten the comparison.
std::u16string u(const RZString& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }
// The cast is unchecked: it relies on the shared logger of this process being an NTEventLogger.
NTEventLogger* eventLogger() { return static_cast<NTEventLogger*>(DiagnosticLogger::getLogger()); }
}  // namespace

TEST(NTEventLogger, EventTypeOfSeverity) {
    // Severities 0 to 3 map to the single bits 8, 4, 2 and 1; anything outside that range gives 0.
    const std::pair<int32_t, uint16_t> map[] = {{0, 8}, {1, 4}, {2, 2}, {3, 1}, {4, 0}, {-1, 0}, {99, 0}};
    for (const auto& [severity, type] : map) EXPECT_EQ(NTEventLogger::eventType(severity), type) << severity;
}

TEST(NTEventLogger, LogReachesEventLogAndSinks) {
    zeltest::EventLogCapture events;
    zeltest::CaptureSink sinks;
    ErrorMessage m(264, 0xC0000476, RZString(u"main.js"));
    DiagnosticLogger::getLogger()->log(m);
    auto all = events.events();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].source, "ZELModule");
    const rzplatform::EventRecord& r = all[0].record;
    EXPECT_EQ(r.type, rzplatform::kEventError);
    EXPECT_EQ(r.category, 264);
    EXPECT_EQ(r.eventId, 0xC0000476u);
    // The insert travels on its own beside the finished text, so the record carries both forms.
    ASSERT_EQ(r.strings.size(), 1u);
    EXPECT_EQ(r.strings[0], u"main.js");
    EXPECT_EQ(r.text, u(m.getText()));
    // Without a sink name the listed sinks get it too, at the message's severity.
    ASSERT_EQ(sinks.withId(0xC0000476).size(), 1u);
    EXPECT_EQ(sinks.withId(0xC0000476)[0].level, 3);
}

TEST(NTEventLogger, NamedLogGoesToTheNamedSinkOnly) {
    zeltest::EventLogCapture events;
    zeltest::CaptureSink listed;
    zeltest::CaptureSink named({u"a/b/c/d/logs/application/?"});
    // No sink has exactly this name, so it is found through its fallback name. The event log still
    // gets its one record, whichever sink is chosen.
    DiagnosticLogger::getLogger()->log(WarningMessage(264, 0x80000415), u"a/b/c/d/e");
    EXPECT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].record.type, rzplatform::kEventWarning);
    ASSERT_EQ(named.withId(0x80000415).size(), 1u);
    EXPECT_EQ(named.withId(0x80000415)[0].sinkName, u"a/b/c/d/e");
    EXPECT_EQ(named.withId(0x80000415)[0].level, 2);
    EXPECT_TRUE(listed.withId(0x80000415).empty());
}

TEST(NTEventLogger, ErrorTexts) {
    NTEventLogger* logger = eventLogger();
    EXPECT_EQ(u(logger->getErrorText(2)), u"No such file or directory 2");
    EXPECT_EQ(u(logger->getErrorText(13)), u"Permission denied 13");
    // A number the system has no text for is given alone, with no leading space.
    EXPECT_EQ(u(logger->getErrorText(987654)), u"987654");
    EXPECT_EQ(u(logger->getErrorText(-5)), u"-5");
    // Set directly before the call, since library calls in between could change errno.
    errno = ENOENT;
    EXPECT_EQ(u(logger->getLastErrorText()), u"No such file or directory 2");
}

TEST(NTEventLogger, RegistrationOnLinux) {
    // The registry keeps nothing: a lookup answers "no value", setting a source up succeeds.
    rzplatform::RegKey key = nullptr;
    EXPECT_EQ(rzplatform::regOpenKey(u"SYSTEM\\x", &key), rzplatform::kRegNoValue);
    // Starts filled so that the check below proves a failed query empties the output instead of
    // leaving the old value.
    std::u16string value = u"stale";
    EXPECT_EQ(rzplatform::regQueryString(key, u"EventMessageFile", value), rzplatform::kRegNoValue);
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(eventLogger()->registerSource(), 0);
}

TEST(SyslogWriter, PriorityAndLine) {
    using rzplatform::SyslogWriter;
    EXPECT_EQ(SyslogWriter::priorityFor(rzplatform::kEventError), LOG_ERR);
    EXPECT_EQ(SyslogWriter::priorityFor(rzplatform::kEventWarning), LOG_WARNING);
    EXPECT_EQ(SyslogWriter::priorityFor(rzplatform::kEventInformation), LOG_INFO);
    EXPECT_EQ(SyslogWriter::priorityFor(rzplatform::kEventAuditSuccess), LOG_NOTICE);
    EXPECT_EQ(SyslogWriter::priorityFor(rzplatform::kEventSuccess), LOG_INFO);

    rzplatform::EventRecord r;
    r.eventId = 0xC00004FF;
    r.category = 258;
    // The newline must come out as a space; otherwise one record could spread over two log lines.
    r.text = u"caf\u00e9\nforged line";
    EXPECT_EQ(SyslogWriter::lineFor(r), "caf\xC3\xA9 forged line [id 0xC00004FF, category 258]");
    r.text.clear();
    // The strings stand in only when the text is empty, joined by " | ".
    r.strings = {u"a", u"b"};
    EXPECT_EQ(SyslogWriter::lineFor(r), "a | b [id 0xC00004FF, category 258]");
    r.strings.clear();
    EXPECT_EQ(SyslogWriter::lineFor(r), "[id 0xC00004FF, category 258]");
}

TEST(EventLogWriter, ReplacedAndRestored) {
    // Captures nest: the newest receives the events, and destroying it brings back the one before.
    // They therefore have to end in reverse order, which is why this one is deleted last.
    auto* first = new zeltest::EventLogCapture;
    {
        zeltest::EventLogCapture inner;
        rzplatform::EventRecord r;
        r.eventId = 1;
        rzplatform::reportEvent("src", r);
        EXPECT_EQ(inner.events().size(), 1u);
        EXPECT_TRUE(first->events().empty());
    }
    rzplatform::EventRecord r;
    r.eventId = 2;
    rzplatform::reportEvent("src", r);
    ASSERT_EQ(first->events().size(), 1u);
    EXPECT_EQ(first->events()[0].record.eventId, 2u);
    delete first;
}

// The fallback file: one line per text, appended, in the folder the process runs in.
TEST(NTEventLogger, FallbackFileAppendsOneLinePerText) {
    std::string dir = ::testing::TempDir() + "zel-fallback-XXXXXX";
    // mkdtemp replaces the X characters in place, so from here on dir holds the real folder name.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is restored right after the two
    // writes and before any check.
    std::filesystem::current_path(dir);
    eventLogger()->logToFallbackFile(u"first caf\u00e9");
    eventLogger()->logToFallbackFile(u"second");
    std::filesystem::current_path(before);

    std::ifstream in(dir + "/Quenmark Media Server.log");
    std::stringstream text;
    text << in.rdbuf();
    // The contents are already in the string stream, so the folder can go before the check and is
    // removed even when the match fails.
    std::filesystem::remove_all(dir);
    const std::string pid = std::to_string(getpid());
    const std::string stamp = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} >";
    // The leading 0* accepts a zero-padded process id of any width. regex_match must cover the
    // whole file, so extra lines or a different order fail.
    std::regex expected("0*" + pid + " " + stamp + " first caf\xC3\xA9\n0*" + pid + " " + stamp + " second\n");
    EXPECT_TRUE(std::regex_match(text.str(), expected)) << text.str();
}
