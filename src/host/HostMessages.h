#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class ActivityLog;

// Numbered messages through which document windows and companion modules of
// the process reach the main window. Every number is WM_USER + 2000 + n.
using HostMessageId = quint32;
using HostResult = qintptr;

namespace HostMsg {
inline constexpr HostMessageId WM_USER = 0x0400;
inline constexpr HostMessageId Base = WM_USER + 2000; // 0x0BD0

inline constexpr HostMessageId GetEDatabase = Base + 0x00;   // 0x0BD0 result: EDatabase
inline constexpr HostMessageId GetIDatabase = Base + 0x01;   // 0x0BD1 result: IDatabase
inline constexpr HostMessageId CloseBackstage = Base + 0x03; // 0x0BD3
inline constexpr HostMessageId OpenOrganisations = Base + 0x04; // 0x0BD4 backstage page "Підприємство"
inline constexpr HostMessageId GetDDatabase = Base + 0x06;      // 0x0BD6 result: DDatabase
inline constexpr HostMessageId GetCDatabase = Base + 0x07;      // 0x0BD7 result: CDatabase (connector)
inline constexpr HostMessageId GetSetupObject = Base + 0x0B;    // 0x0BDB result: CurUserObj
inline constexpr HostMessageId GetSetupStore = Base + 0x0C;     // 0x0BDC result: settings store
inline constexpr HostMessageId OpenDoc = Base + 0x14;           // 0x0BE4 WParam number, LParam screen no.
inline constexpr HostMessageId CopyDoc = Base + 0x15;           // 0x0BE5
inline constexpr HostMessageId RefreshDoc = Base + 0x17;        // 0x0BE7
inline constexpr HostMessageId NewDoc = Base + 0x19;            // 0x0BE9 LParam template key
inline constexpr HostMessageId OpenDocModal = Base + 0x1D;      // 0x0BED
inline constexpr HostMessageId NewDocModal = Base + 0x1E;       // 0x0BEE
inline constexpr HostMessageId ActivateMergedTab = Base + 0x23; // 0x0BF3
inline constexpr HostMessageId MergeRibbon = Base + 0x24;       // 0x0BF4 LParam a document's ribbon
inline constexpr HostMessageId UnmergeRibbons = Base + 0x25;    // 0x0BF5
inline constexpr HostMessageId Reserved0BF8 = Base + 0x28;      // 0x0BF8 no effect
inline constexpr HostMessageId HeaderTag = Base + 0x2A;         // 0x0BFA LParam HeaderTagRequest*
inline constexpr HostMessageId GetLanguage = Base + 0x3C;       // 0x0C0C result: LangNum
inline constexpr HostMessageId ApplyFonts = Base + 0x3D;        // 0x0C0D
inline constexpr HostMessageId Critical = Base + 0x46;          // 0x0C16 WParam 1 enter / 0 leave
inline constexpr HostMessageId SaveInterface = Base + 0x51;     // 0x0C21
inline constexpr HostMessageId Link = Base + 0x5B;              // 0x0C2B LParam text
inline constexpr HostMessageId RateImport = Base + 0x5D;        // 0x0C2D result always 0
inline constexpr HostMessageId Log = Base + 0x5F;               // 0x0C2F WParam 1 list / 0 text
inline constexpr HostMessageId SignLibLoaded = Base + 0x64;     // 0x0C34 result 1/0
inline constexpr HostMessageId LoadKey = Base + 0x65;           // 0x0C35 WParam key role 0..2
inline constexpr HostMessageId SignLibCheck = Base + 0x68;      // 0x0C38
inline constexpr HostMessageId Reserved0C39 = Base + 0x69;      // 0x0C39 no effect
inline constexpr HostMessageId ShowNews = Base + 0x6E;          // 0x0C3E
inline constexpr HostMessageId RunUpdate = Base + 0x78;         // 0x0C48
inline constexpr HostMessageId UpdateBegin = Base + 0x79;       // 0x0C49 set isGetUpdate
inline constexpr HostMessageId UpdateEnd = Base + 0x7A;         // 0x0C4A clear isGetUpdate
inline constexpr HostMessageId UpdateNote = Base + 0x7B;        // 0x0C4B WParam 2/3, LParam text

inline constexpr HostMessageId First = GetEDatabase;
inline constexpr HostMessageId Last = UpdateNote;

// Every message of the protocol, ascending.
const QList<HostMessageId>& all();
} // namespace HostMsg

// Whoever answers host messages (the main window) implements this and
// registers itself; it unregisters (nullptr) before it is destroyed.
class HostMessageHandler {
public:
    virtual ~HostMessageHandler() = default;
    virtual HostResult hostMessage(HostMessageId msg, qintptr wParam, qintptr lParam) = 0;
};

void setHostMessageHandler(HostMessageHandler* handler);
HostMessageHandler* hostMessageHandler();

// Delivers a message to the registered handler at once and returns its
// result; 0 when no handler is registered.
HostResult sendHostMessage(HostMessageId msg, qintptr wParam = 0, qintptr lParam = 0);
// Queues a message for the handler registered when the event loop gets to it
// (lost when none is then). Only number parameters: a text pointer would not
// outlive the caller.
void postHostMessage(HostMessageId msg, qintptr wParam = 0, qintptr lParam = 0);

// Texts travel in LParam as a pointer to a QString owned by the sender for the
// duration of the call; 0 means "no text".
inline qintptr hostTextParam(const QString& text) {
    return reinterpret_cast<qintptr>(&text);
}
inline const QString* hostTextFromParam(qintptr lParam) {
    return reinterpret_cast<const QString*>(lParam);
}
// Message Log with WParam non-zero passes a heap QStringList (new) whose
// ownership moves to the receiver.
inline qintptr hostListParam(QStringList* list) {
    return reinterpret_cast<qintptr>(list);
}

// Layout of the header-tag request (message HeaderTag): the sender fills
// tag, the host writes value (empty when unknown or on any error).
struct HeaderTagRequest {
    QString tag;
    QString value;
};
// The settings key that answers a header tag without the database
// ("HTIN" → "Налагодження.ZQR.MS_CODE", …); empty for any other tag.
QString headerTagSettingsKey(const QString& tag);

// The log message (HostMsg::Log) into the activity log's file: LParam 0 does
// nothing; WParam non-zero: LParam is a heap QStringList* the log takes over
// (deletes); WParam 0: LParam is a const QString* owned by the sender. Result 0.
HostResult logHostMessage(ActivityLog& log, qintptr wParam, qintptr lParam);

// Answer of the critical-section message: enter (wParam != 0) returns 1 when
// the flag was set already, else 0, and sets it; leave clears it and returns 0.
HostResult criticalSectionMessage(bool& isCritical, qintptr wParam);
