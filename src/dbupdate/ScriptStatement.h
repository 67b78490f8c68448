#pragma once

#include <QString>
#include <QStringList>

// One statement of a script as the splitter collected it, and what it is.
struct ScriptStatement {
    enum Kind {
        Empty,          // nothing but closed comments: not executed
        Invalid,        // a malformed command: `error` says why
        SetTerm,        // SET TERM <terminator>
        Connect,        // CONNECT <database> USER u PASSWORD p [ROLE r]
        CreateDatabase, // CREATE DATABASE <database> USER u PASSWORD p ...
        DropDatabase,   // DROP DATABASE
        Commit,         // COMMIT [WORK] [RETAIN]
        Rollback,       // ROLLBACK [WORK] [RETAIN]
        Metadata,       // CREATE, ALTER, DROP, RECREATE ...
        Data,           // every other statement
        ClientSetting,  // SET NAMES, SET SQL DIALECT 1, SET AUTODDL …: settings of the
                        // interactive tool that scripts carry; nothing to run here
    };

    QString text;      // as written in the script, comments included
    int firstLine = 0; // 1-based line numbers in the script
    int lastLine = 0;
    bool terminated = true; // false for text left without a terminator at the end

    Kind kind = Empty;
    QStringList tokens;  // the words that decided the kind (comments removed)
    QString error;       // for Invalid
    QString argument;    // SetTerm: the new terminator; Connect/CreateDatabase: the database
    QString user;        // Connect/CreateDatabase
    QString password;    // Connect/CreateDatabase
    QString role;        // Connect/CreateDatabase
    int pageSize = 0;    // CreateDatabase: PAGE_SIZE, 0 when not given
    QString charset;     // CreateDatabase: DEFAULT CHARACTER SET, empty when not given
    bool retain = false; // Commit/Rollback

    // Fills kind and the arguments from text.
    void classify();

    // The text for the server (Data statements): named parameters ":NAME"
    // outside quotes and comments become "?". paramNames lists them in order.
    QString sql;
    QStringList paramNames;

    // Helpers, public for tests.
    // Words for deciding the kind: "/* … */" and "--" comments outside quoted
    // strings left out, the rest split at white space; a quoted string stays
    // whole inside its word. A closer with no opener sets ok to false; an
    // opener with no closer comments out the rest and sets unclosed.
    static QStringList words(const QString& text, bool* ok, bool* unclosed = nullptr);
    // ":NAME" parameters to "?"; names are appended as written.
    static QString positionalParams(const QString& sql, QStringList* names);
};
