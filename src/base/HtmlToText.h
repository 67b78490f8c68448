#pragma once

#include <QString>

// Plain text of an HTML hint for the status bar: "<BR>" and "<HR>" (any
// letter case) become line breaks, sections "<z>…</z>" and "<Z>…</Z>" are
// dropped with their markers, then every tag "<…>" is dropped. A "<" without
// a later ">" and a section marker without its end stay as text (the marker
// itself is a tag and goes with the tags).
QString HtmlToText(const QString& html);
