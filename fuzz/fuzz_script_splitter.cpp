// The SQL script splitter and the statement kind check on any text.
#include "FuzzCheck.h"
#include "dbupdate/ScriptParser.h"
#include "dbupdate/ScriptStatement.h"

#include <QString>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 64 KiB return at once without being parsed.
    if (size > 64 * 1024) return 0;
    const QString script = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    ScriptParser parser(script);
    ScriptStatement st;
    int previousLine = 0;
    int statements = 0;
    while (parser.next(st)) {
        FUZZ_CHECK(++statements <= script.size()); // every statement takes text
        FUZZ_CHECK(!st.text.isEmpty());
        FUZZ_CHECK(!st.text.front().isSpace() && !st.text.back().isSpace());
        FUZZ_CHECK(script.contains(st.text)); // the text as written
        FUZZ_CHECK(st.firstLine >= 1 && st.firstLine <= st.lastLine && st.lastLine <= parser.lineCount());
        // Statements may share a line, so a firstLine equal to the previous lastLine passes, but a
        // statement may never start on a line before it.
        FUZZ_CHECK(st.firstLine >= previousLine);
        previousLine = st.lastLine;
        st.classify();
        if (st.kind == ScriptStatement::SetTerm) {
            FUZZ_CHECK(!st.argument.isEmpty());
            // The terminator parsed from the statement goes back into the parser, so it splits the
            // rest of the same input.
            parser.setTerminator(st.argument);
        }
        // The sql of a Data statement needs at least as many '?' marks as there are names in
        // paramNames.
        if (st.kind == ScriptStatement::Data) FUZZ_CHECK(st.sql.count(QLatin1Char('?')) >= st.paramNames.size());
    }
    return 0;
}
