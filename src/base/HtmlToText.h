#pragma once

#include <QString>

// Plain text of an HTML hint for the status bar: "<BR>" and "<HR>" (any
// letter case) become line breaks, sections "<z>…</z>" and "<Z>…</Z>" are
// dropped with their markers, then every tag "<…>" is dropped. A "<" without
// a later ">" and a section marker without its end stay as text (the marker
// itself is a tag and goes with the tags). Character references ("&quot;",
// "&amp;", "&#39;", "&#x41;") become the characters they stand for: the
// result is plain text, never to be shown as rich text again.
QString HtmlToText(const QString& html);
