// Compiles the window tests' precompiled header; nothing else.
