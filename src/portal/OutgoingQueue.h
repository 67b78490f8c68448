#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

class FbDatabase;

// The producer side of the outgoing queue ZQC_IO_OUT: what the suite's
// programs do when they queue a message for the portal. The program itself
// only consumes the queue; tools, tests and benchmarks queue through this.
namespace OutgoingQueue {

// Request kinds of MO_PR_2.
enum Kind { Validate = 0, Submit = 1, Messages = 2, AccDoc = 3 };

struct NewMessage {
    QString tin;            // MO_TIN; blank: the current organisation
    int kind = Submit;      // MO_PR_2
    QByteArray data;        // MO_DATA: the message file (windows-1251 XML)
    QString requestKey;     // MO_USER_GUID: MRN / InputValue of kinds 3 and 2
    bool movements = false; // MO_PR_5 = 1 for kind 2
    QDateTime created;      // DATE_CREATE; invalid: the server's current time
};

// Inserts one waiting row (state 0, no failed attempts) in its own committed
// transaction and returns its MO_ID. Throws FbError.
int enqueue(FbDatabase& db, const NewMessage& message);

// The kind named on a command line: "validate", "submit", "messages",
// "accdoc" or a number (any other number submits). Empty when the text
// names none.
std::optional<int> kindFromText(const QString& text);

} // namespace OutgoingQueue
