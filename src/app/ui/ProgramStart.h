#pragma once

// The program's main block with its window: single copy, splash, the
// connector database, the staged build hand-off, the main window and the
// message loop. Returns the process exit code.
int runProgram(int argc, char* argv[]);
