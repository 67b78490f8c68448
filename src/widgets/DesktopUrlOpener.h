#pragma once

class QUrl;

// Opens a web or mail address with the desktop's default handler
// (QDesktopServices); the program start makes it the link message's opener.
bool openUrlOnDesktop(const QUrl& url);
