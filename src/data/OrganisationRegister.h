#pragma once

#include <QList>
#include <QString>

#include <optional>

class FbTransaction;
class TSystemDescription;

// One organisation of the register (table ZQC_SET_MAIN), as the page edits it.
struct Organisation {
    QString code; // MS_CODE, the TIN
    QString name;
    QString address;
    QString user;     // the portal user name, stored whole
    QString password; // the portal password, stored as the suite's programs read it
    QString guid;
};

// The register of organisations in the connector database. Every operation
// runs on the given read-write transaction: an active transaction is
// committed and a new one started before the work, and committed after it.
// Values reach the statements as bound parameters, trimmed of surrounding
// blanks. Database errors of reads are thrown as FbError; the editing
// operations report them in their result.
class OrganisationRegister {
public:
    explicit OrganisationRegister(FbTransaction& transaction);

    // What an editing operation tells the user.
    enum class Notice { None, Information, Error };
    struct Result {
        bool changed = false; // the table was changed
        Notice notice = Notice::None;
        QString message; // HTML for the message dialog; empty with Notice::None
    };

    // Puts the first organisation in TIN order into the store as the current
    // one and returns false, its TIN in `currentCode`. With an empty register
    // it puts a new GUID into the store, leaves `currentCode` alone and
    // returns true.
    bool LoadCurrentOrganisation(TSystemDescription& store, QString& currentCode);
    // Puts `o` into the store as the current organisation, its TIN in `currentCode`.
    static void makeCurrent(const Organisation& o, TSystemDescription& store, QString& currentCode);

    // Every organisation, ordered by TIN.
    QList<Organisation> list();
    // The organisation with this TIN (trimmed), if any.
    std::optional<Organisation> find(const QString& code);

    // Adds an organisation with a new GUID unless the TIN is blank (nothing
    // happens) or already in the register (an information, nothing changes).
    Result add(const Organisation& fields);
    // Updates name, address, user and password of the organisation with
    // this TIN. A blank TIN does nothing.
    Result save(const Organisation& fields);
    // Deletes the organisation with this TIN.
    Result remove(const QString& code);

    // The question asked before deleting the organisation named `name`.
    static QString deleteQuestion(const QString& name);
    // The validation text of a blank TIN; empty when the TIN is valid.
    static QString tinValidationError(const QString& tin);
    // A new identifier: upper-case hexadecimal with dashes, without braces.
    static QString newGuid();

private:
    void finish();
    FbTransaction& m_tr;
};
