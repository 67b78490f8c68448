#pragma once

// Lets the link message open web and mail addresses with the desktop's
// default handler (QDesktopServices).
void installDesktopUrlOpener();
