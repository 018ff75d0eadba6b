// Diagnostic messages: a message id, a severity, a category and up to four text inserts. The text
// is not in the code: it is looked up by id in the message table (util/platform/zelmessages.txt,
// installed beside the executable and the library) and the inserts fill its %1, %2 ... marks.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "RZString.h"

namespace rzplatform {
class MessageTable;
}

// Message lookups by id.
class IResourceMap {
public:
    // The text of id with its marks untouched; empty when the table has none.
    virtual void getText(RZString& out, int32_t id) = 0;
    // The text of id with count inserts (const char16_t* each) filled in; empty for count <= 0.
    virtual void format(RZString& out, int32_t id, int32_t count, va_list inserts) = 0;
    virtual void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                        const RZString& i3, const RZString& i4) = 0;
    virtual void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                        const RZString& i3) = 0;
    virtual void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2) = 0;
    virtual void format(RZString& out, int32_t id, const RZString& i1) = 0;

protected:
    ~IResourceMap() = default;
};

// One loaded message table. A table that cannot be read leaves every lookup empty.
class NTResourceMap : public IResourceMap {
public:
    explicit NTResourceMap(const RZString& path);
    NTResourceMap(const NTResourceMap& other);
    NTResourceMap& operator=(const NTResourceMap& other);
    virtual ~NTResourceMap();

    void getText(RZString& out, int32_t id) override;
    void format(RZString& out, int32_t id, int32_t count, va_list inserts) override;
    void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                const RZString& i3, const RZString& i4) override;
    void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                const RZString& i3) override;
    void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2) override;
    void format(RZString& out, int32_t id, const RZString& i1) override;

    // Unloads, remembers the path ('\' or '/' separated) and loads it.
    void load(const RZString& path);
    void unload();
    const RZString& getPath() const { return m_path; }
    bool isLoaded() const { return m_table != nullptr; }

    // Fills an array of inserts into the text of id.
    void formatArray(RZString& out, int32_t id, const char16_t* const* inserts, int32_t count);

private:
    rzplatform::MessageTable* m_table;  // null when loading failed
    RZString m_path;
};

// The map that components hold: forwards to one NTResourceMap.
class ResourceMap : public IResourceMap {
public:
    enum Module { Messages = 0 };

    explicit ResourceMap(const RZString& path);
    virtual ~ResourceMap();

    void getText(RZString& out, int32_t id) override;
    void format(RZString& out, int32_t id, int32_t count, va_list inserts) override;
    void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                const RZString& i3, const RZString& i4) override;
    void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2,
                const RZString& i3) override;
    void format(RZString& out, int32_t id, const RZString& i1, const RZString& i2) override;
    void format(RZString& out, int32_t id, const RZString& i1) override;

    // The process-wide map of the message table (the argument is not used).
    static IResourceMap* getResourceMap(Module module = Messages);

    NTResourceMap& impl() { return m_impl; }

private:
    NTResourceMap m_impl;
};

// The message table beside the host executable: its folder, '\', "zelmessages.txt".
RZString getMessageDllPath();
// The message table beside this library (the object it is linked into).
RZString getLibraryMessagePath();
// The table the process uses: beside the executable when it is there, else beside the library,
// else the executable's path (which then fails to load).
RZString findMessageFile();

// One template filled with inserts.
class Format {
public:
    explicit Format(const RZString& templ) : m_template(templ) {}
    // inserts[i] fills %(i+1); marks past count are empty.
    RZString format(const char16_t* const* inserts, int32_t count) const;

private:
    RZString m_template;
};

class DiagnosticMessage {
public:
    enum Severity { Success = 0, Information = 1, Warning = 2, Error = 3 };

    DiagnosticMessage(int32_t severity, int32_t category, int32_t id);
    DiagnosticMessage(int32_t severity, int32_t category, int32_t id, const RZString& i1);
    DiagnosticMessage(int32_t severity, int32_t category, int32_t id, const RZString& i1,
                      const RZString& i2);
    DiagnosticMessage(int32_t severity, int32_t category, int32_t id, const RZString& i1,
                      const RZString& i2, const RZString& i3);
    DiagnosticMessage(int32_t severity, int32_t category, int32_t id, const RZString& i1,
                      const RZString& i2, const RZString& i3, const RZString& i4);
    DiagnosticMessage(const DiagnosticMessage& other);
    DiagnosticMessage& operator=(const DiagnosticMessage& other);
    virtual ~DiagnosticMessage();
    void swap(DiagnosticMessage& other) noexcept;

    int32_t getId() const { return m_id; }
    int32_t getSeverity() const { return m_severity; }
    int32_t getCategory() const { return m_category; }
    const RZString& getText() const { return m_text; }
    const std::vector<RZString>& getInserts() const { return m_inserts; }

    // The table text of the id, marks untouched.
    RZString getTemplate() const;
    // The table text of the category; the number in decimal when there is none.
    RZString getCategoryText() const;

    // An insert of this many units or more is replaced by tooLongText().
    static constexpr int32_t kMaxInsertLength = 4096;
    static const RZString& tooLongText();

protected:
    static IResourceMap& getMap();

private:
    void setText(const RZString* const* inserts, int32_t count);

    int32_t m_id;
    int32_t m_severity;
    int32_t m_category;
    RZString m_text;
    std::vector<RZString> m_inserts;
};

// A message of one severity: the category, the id and up to four inserts.
template <int32_t kSeverity>
class SeverityMessage : public DiagnosticMessage {
public:
    template <class... Inserts, class = std::enable_if_t<(sizeof...(Inserts) <= 4)>>
    SeverityMessage(int32_t category, int32_t id, const Inserts&... inserts)
        : DiagnosticMessage(kSeverity, category, id, inserts...) {}
};

class InformationMessage : public SeverityMessage<DiagnosticMessage::Information> {
public:
    using SeverityMessage::SeverityMessage;
    // The free-text information message: category 258, id 0x40000495, the text as its insert.
    explicit InformationMessage(const RZString& text);
};

class WarningMessage : public SeverityMessage<DiagnosticMessage::Warning> {
public:
    using SeverityMessage::SeverityMessage;
};

class ErrorMessage : public SeverityMessage<DiagnosticMessage::Error> {
public:
    using SeverityMessage::SeverityMessage;
};
