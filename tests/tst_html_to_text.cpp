/*
 * Checks HtmlToText, which turns the small HTML fragments shown in dialogs into plain text. The
 * function turns br and hr into line breaks, strips other tags, drops paired z sections together
 * with their content, and decodes character references. convert_data supplies input and expected
 * output pairs, and convert compares the two for each row.
 */
#include <QtTest>

#include "base/HtmlToText.h"

class TestHtmlToText : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs an HTML input with the exact text HtmlToText must return, so every rule is
    // checked against its own minimal case.
    void convert_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // A bare br becomes a newline, while b and its closing tag vanish without leaving a space,
        // so the words on either side join.
        QTest::newRow("break and bold") << "a<br><b>b</b>c"
                                        << "a\nbc";
        QTest::newRow("break any case") << "x<BR>y<Br>z"
                                        << "x\ny\nz";
        QTest::newRow("rule any case") << "x<hr>y<HR>z"
                                       << "x\ny\nz";
        QTest::newRow("font fragment") << "<font size=\"2\">Помилка<br>Детальний <b>опис</b>"
                                       << "Помилка\nДетальний опис";
        // A z opening tag with its matching closer removes everything between them, including
        // nested tags.
        QTest::newRow("z section dropped") << "a<z>hidden <b>x</b></z>b"
                                           << "ab";
        QTest::newRow("Z section dropped") << "a<Z>hidden</Z>b<Z>more</Z>c"
                                           << "abc";
        // A lowercase opener and an uppercase closer do not pair, so only the two tags are
        // stripped and the inner text stays.
        QTest::newRow("mixed markers are not a section") << "a<z>keep</Z>b"
                                                         << "akeepb";
        // Without a closer, the opening tag alone is removed and the rest of the text is kept.
        QTest::newRow("unclosed section keeps text") << "a<z>rest"
                                                     << "arest";
        // A less-than sign with no later greater-than sign is not a tag and stays in the output.
        QTest::newRow("lt without gt stays") << "1 < 2"
                                             << "1 < 2";
        QTest::newRow("br inside section goes with it") << "a<z>x<br>y</z>b"
                                                        << "ab";
        // The slash makes this a different tag from br, so it is removed like any unknown tag and
        // yields no newline.
        QTest::newRow("self-closing br is a tag") << "a<br/>b"
                                                  << "ab";
        // The text of an escaped engine message, as a dialog shows it.
        QTest::newRow("references")
            << "ERROR: I/O error during &quot;open&quot; of &lt;a&gt; &amp; b &#39;c&#39;"
            << "ERROR: I/O error during \"open\" of <a> & b 'c'";
        // Hex and decimal numeric references are decoded, and nbsp becomes U+00A0 rather than an
        // ordinary space.
        QTest::newRow("numeric references")
            << "&#x41;&#66;&#1111;&nbsp;x" << QStringLiteral("AB\u0457\u00A0x");
        // References are decoded in one pass, so an encoded ampersand yields a literal reference
        // that is not decoded again.
        QTest::newRow("decoded once") << "&amp;quot; &amp;lt;b&amp;gt;"
                                      << "&quot; &lt;b&gt;";
        // Brackets produced by decoding are not stripped afterwards as a tag.
        QTest::newRow("a tag made of references stays text") << "&lt;b&gt;x&lt;/b&gt;"
                                                             << "<b>x</b>";
        // Unknown names, bad hex digits, code zero and a trailing bare ampersand are all left as
        // written.
        QTest::newRow("ampersands that are no reference") << "a & b &unknown; &#xZZ; &#0; &"
                                                          << "a & b &unknown; &#xZZ; &#0; &";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("plain") << "просто текст"
                               << "просто текст";
    }
    // QFETCH pulls the current row's columns, and QCOMPARE reports both strings when they differ.
    void convert() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(HtmlToText(html), text);
    }
};

// A GUI-less main is enough because HtmlToText needs only QString.
QTEST_GUILESS_MAIN(TestHtmlToText)
#include "tst_html_to_text.moc"
