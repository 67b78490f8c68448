/*
 * Renders one help Page in two forms: plainText joins its non-empty blocks with blank lines for
 * --help, and manPage writes man(7) macros. Every piece of free text passes through troffEscape
 * before it reaches the troff output. The helpers in the anonymous namespace each render one part
 * of a page. manPage also takes the pages of a program's commands and writes them under one
 * heading.
 */
#include "base/CommandLineHelp.h"

namespace help {
namespace {

// Empty lines get no padding, so the blank lines between paragraphs carry no trailing spaces.
QString indented(const QString& text, int by) {
    const QString pad(by, QLatin1Char(' '));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (!l.isEmpty()) l.prepend(pad);
    return lines.join(QLatin1Char('\n'));
}

// Options as a two-column list; a long spelling puts its text on the next line.
QString optionList(const QList<Option>& options) {
    QStringList out;
    for (const Option& o : options) {
        const QString head = QStringLiteral("  ") + o.spelling;
        // The column is 28 wide, so a head of up to 26 characters keeps at least two spaces before
        // its text. For example, "  -h, --help" (12 characters) is padded to 28. The text's
        // further lines get 28 spaces so they line up under its first line.
        if (head.size() <= 26)
            out << head.leftJustified(28) + o.text.split(QLatin1Char('\n'))
                                                .join(QStringLiteral("\n") + QString(28, QLatin1Char(' ')));
        else
            out << head + QLatin1Char('\n') + indented(o.text, 28);
    }
    return out.join(QLatin1Char('\n'));
}

// Splits the text at empty lines into paragraphs, joined with .PP.
QString paragraphs(const QString& text) {
    QStringList out;
    // Line breaks inside a paragraph are kept: lists of names and values.
    for (const QString& para : text.split(QStringLiteral("\n\n")))
        out << troffEscape(para.trimmed()).replace(QLatin1Char('\n'), QStringLiteral("\n.br\n"));
    return out.join(QStringLiteral("\n.PP\n"));
}

// Each option is a .TP tagged paragraph: the spelling in bold as the tag, its text indented below.
QString manOptions(const QList<Option>& options) {
    QString out;
    for (const Option& o : options)
        out += QStringLiteral(".TP\n.B %1\n%2\n").arg(troffEscape(o.spelling), troffEscape(o.text));
    return out;
}

QString manExitCodes(const QList<ExitCode>& codes) {
    QString out;
    for (const ExitCode& c : codes)
        out += QStringLiteral(".TP\n.B %1\n%2\n").arg(c.code).arg(troffEscape(c.text));
    return out;
}

} // namespace

QString plainText(const Page& page) {
    QStringList blocks;
    QStringList usage;
    for (qsizetype i = 0; i < page.usage.size(); ++i)
        usage << (i == 0 ? QStringLiteral("Використання: ") : QStringLiteral("       ")) + page.usage[i];
    if (!usage.isEmpty()) blocks << usage.join(QLatin1Char('\n'));
    if (!page.summary.isEmpty()) blocks << page.summary;
    if (!page.description.isEmpty()) blocks << page.description;
    if (!page.options.isEmpty()) blocks << QStringLiteral("Параметри:\n") + optionList(page.options);
    for (const Section& s : page.sections)
        blocks << s.title + QStringLiteral(":\n") + indented(s.text, 2);
    if (!page.exitCodes.isEmpty()) {
        QStringList codes;
        for (const ExitCode& c : page.exitCodes)
            codes << QStringLiteral("  %1  ").arg(c.code, 3) + c.text;
        blocks << QStringLiteral("Коди завершення:\n") + codes.join(QLatin1Char('\n'));
    }
    return blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

// A backslash becomes \e, which troff prints as a backslash. Each hyphen becomes \-, so option
// spellings keep a plain hyphen. A dot or apostrophe at the start of a line gets the zero-width \&
// in front, so troff does not read that line as a request.
QString troffEscape(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\e");
        else if (c == QLatin1Char('-'))
            out += QStringLiteral("\\-");
        else if (lineStart && (c == QLatin1Char('.') || c == QLatin1Char('\'')))
            out += QStringLiteral("\\&") + c;
        else
            out += c;
        // The first character of the text counts as a line start, since lineStart begins true.
        lineStart = c == QLatin1Char('\n');
    }
    return out;
}

QString manPage(const Page& page, const QList<Page>& commands, const QString& version) {
    // The first word of the name, e.g. "zqc-admin create-db" gives "zqc-admin".
    const QString title = page.name.section(QLatin1Char(' '), 0, 0);
    QString out;
    out += QStringLiteral(".\\\" Generated from the program's --help text.\n");
    // No date: the page is the same for the same program version.
    out += QStringLiteral(".TH %1 1 \"\" \"%2\" \"ZQ Office\"\n")
               .arg(title.toUpper(), troffEscape(title + QLatin1Char(' ') + version));
    out += QStringLiteral(".SH НАЗВА\n%1 \\- %2\n").arg(troffEscape(title), troffEscape(page.summary));
    out += QStringLiteral(".SH СИНТАКСИС\n");
    for (const QString& u : page.usage)
        out += QStringLiteral(".B %1\n.br\n").arg(troffEscape(u));
    if (!page.description.isEmpty())
        out += QStringLiteral(".SH ОПИС\n") + paragraphs(page.description) + QLatin1Char('\n');
    if (!page.options.isEmpty()) out += QStringLiteral(".SH ПАРАМЕТРИ\n") + manOptions(page.options);
    if (!commands.isEmpty()) {
        out += QStringLiteral(".SH КОМАНДИ\n");
        for (const Page& c : commands) {
            // The heading is everything after the first word, e.g. "create-db".
            out += QStringLiteral(".SS %1\n").arg(troffEscape(c.name.section(QLatin1Char(' '), 1)));
            for (const QString& u : c.usage)
                out += QStringLiteral(".B %1\n.br\n").arg(troffEscape(u));
            out += QStringLiteral(".PP\n") + troffEscape(c.summary) + QLatin1Char('\n');
            if (!c.description.isEmpty())
                out += QStringLiteral(".PP\n") + paragraphs(c.description) + QLatin1Char('\n');
            if (!c.options.isEmpty())
                out += QStringLiteral(".PP\nПараметри:\n.RS\n") + manOptions(c.options) +
                       QStringLiteral(".RE\n");
            if (!c.exitCodes.isEmpty())
                out += QStringLiteral(".PP\nКоди завершення:\n.RS\n") + manExitCodes(c.exitCodes) +
                       QStringLiteral(".RE\n");
        }
    }
    // Free sections come after the commands and before the exit status, each title in upper case.
    for (const Section& s : page.sections)
        out += QStringLiteral(".SH %1\n").arg(troffEscape(s.title.toUpper())) + paragraphs(s.text) +
               QLatin1Char('\n');
    if (!page.exitCodes.isEmpty())
        out += QStringLiteral(".SH КОДИ ЗАВЕРШЕННЯ\n") + manExitCodes(page.exitCodes);
    return out;
}

} // namespace help
