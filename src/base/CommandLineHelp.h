#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The help of a command-line program, written once and shown two ways: as
// the text of "--help" and as a manual page (troff, man(7) macros).
namespace help {

struct Option {
    QString spelling; // "--kind ВИД", "-h, --help"
    QString text;
};

struct ExitCode {
    int code = 0;
    QString text;
};

struct Section {
    QString title; // upper case in the manual page, as a heading in --help
    QString text;  // paragraphs separated by an empty line
};

// One page: a program, or one command of a program with commands.
struct Page {
    QString name;        // "zqc-admin" or "zqc-admin create-db"
    QString summary;     // one line: what it does
    QStringList usage;   // lines after "Використання:", each starting with the name
    QString description; // paragraphs separated by an empty line
    QList<Option> options;
    QList<ExitCode> exitCodes;
    QList<Section> sections; // anything else (environment, files, examples)
};

// "Використання: ...", the summary, description, options, other sections and
// exit codes, as printed by --help.
QString plainText(const Page& page);

// A manual page of section 1: NAME, SYNOPSIS, DESCRIPTION, OPTIONS,
// `commands` (each with its own usage, options and exit codes) under
// COMMANDS, the other sections, EXIT STATUS.
QString manPage(const Page& page, const QList<Page>& commands, const QString& version);

// Text escaped for troff: backslashes, leading dots and apostrophes, hyphens
// of options.
QString troffEscape(const QString& text);

} // namespace help
