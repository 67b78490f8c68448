#pragma once

// Registers the pictures compiled into the window library (icons, splash).
// Safe to call more than once; every window that loads a picture calls it.
void ensureUiResources();
